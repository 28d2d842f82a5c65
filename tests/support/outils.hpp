#pragma once
// Shared test helpers.
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelto::test {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end.
class DossierTemporaire {
 public:
  DossierTemporaire();
  ~DossierTemporaire();
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;
  const std::filesystem::path& chemin() const { return chemin_; }
  std::filesystem::path operator/(const std::string& nom) const { return chemin_ / nom; }

 private:
  std::filesystem::path chemin_;
};

// Sets (or unsets, with nullopt) an environment variable for one scope.
class VariableTemporaire {
 public:
  VariableTemporaire(std::string nom, std::optional<std::string> valeur);
  ~VariableTemporaire();
  VariableTemporaire(const VariableTemporaire&) = delete;
  VariableTemporaire& operator=(const VariableTemporaire&) = delete;

 private:
  std::string nom_;
  std::optional<std::string> ancienne_;
};

// Keeps every core of the machine busy, one spinning thread per core, until
// destroyed: what must hold on a loaded machine is tested under it.
class ChargeProcesseur {
 public:
  ChargeProcesseur();
  ~ChargeProcesseur();
  ChargeProcesseur(const ChargeProcesseur&) = delete;
  ChargeProcesseur& operator=(const ChargeProcesseur&) = delete;

 private:
  std::atomic<bool> arret_{false};
  std::vector<std::thread> fils_;
};

void ecrire(const std::filesystem::path& chemin, const std::string& contenu);
std::string lire(const std::filesystem::path& chemin);

// Binds `socket` (IPv4, stream) to a free loopback port below the kernel's
// ephemeral range and answers the port.
int lier_boucle_locale(int socket);

// R, G, B of one pixel of a PNG file; -1 each when it cannot be read.
std::array<int, 3> pixel(const std::filesystem::path& image, int x, int y);

struct ResultatProcessus {
  int statut = -1;  // exit status, or 128 + signal
  std::string sortie;
  std::string erreur;
};

// Runs a program and captures both outputs. `environnement` replaces the whole
// environment when given; `entree` is written to its standard input.
ResultatProcessus executer(const std::vector<std::string>& arguments,
                           const std::optional<std::map<std::string, std::string>>& environnement = std::nullopt,
                           const std::string& entree = {},
                           const std::optional<std::filesystem::path>& dossier = std::nullopt);

// The immutable attribute on a file or folder for one scope: even root can
// then neither change it nor, for a folder, add or remove its entries.
// `pose` is false where the system refuses the attribute.
struct Immuable {
  std::filesystem::path chemin;
  bool pose;
  explicit Immuable(std::filesystem::path c);
  ~Immuable();
  Immuable(const Immuable&) = delete;
  Immuable& operator=(const Immuable&) = delete;
};

// The processes, this one aside, whose environment holds `texte`: a fake
// engine exports a mark that every process it starts inherits.
std::vector<int> processus_marques(const std::string& texte);

// The built zelto binary, and test data and tool folders.
std::filesystem::path binaire_zelto();
std::filesystem::path donnees_test();
std::filesystem::path outils_test();

}  // namespace zelto::test
