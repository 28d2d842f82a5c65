#pragma once
// The loopback HTTPS server of tests/outils/serveur_https.py, with a
// certificate made for it at start. The path's first segment picks the
// server's behaviour (see the script).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/outils.hpp"

namespace zelto::test {

class ServeurHttps {
 public:
  struct Requete {
    std::string chemin;
    std::optional<std::string> plage;  // the "Range" header, when sent
  };

  ServeurHttps();
  ~ServeurHttps();
  ServeurHttps(const ServeurHttps&) = delete;
  ServeurHttps& operator=(const ServeurHttps&) = delete;

  // "https://127.0.0.1:PORT/" followed by `chemin`.
  std::string url(const std::string& chemin) const;
  // The folder whose files are served.
  const std::filesystem::path& fichiers() const { return fichiers_; }
  // The self-signed certificate, to trust as an authority.
  const std::filesystem::path& certificat() const { return certificat_; }
  // Requests received so far, in order.
  std::vector<Requete> requetes() const;
  void oublier_requetes();

 private:
  DossierTemporaire dossier_;
  std::filesystem::path fichiers_;
  std::filesystem::path certificat_;
  std::filesystem::path journal_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zelto::test
