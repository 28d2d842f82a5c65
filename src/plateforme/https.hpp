#pragma once
// A small HTTPS client over libcurl: one GET that follows redirects, with at
// most one added header, the status of the final answer and the body pulled
// in blocks of the caller's size. Nothing but https is spoken, redirects
// included.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

struct ConfigurationHttps {
  std::chrono::milliseconds delai_connexion = std::chrono::seconds(30);
  // A transfer that stays under 1 byte/s for this long fails.
  std::chrono::seconds delai_lenteur = std::chrono::seconds(60);
  // A certificate authority trusted besides the system's; empty: none. Only
  // tests set it, for their local server.
  std::filesystem::path autorite_supplementaire;
};

// Process-wide: the program keeps the defaults, tests shorten the time-outs
// and trust their own authority. Applies to requests made afterwards.
void configurer_https(ConfigurationHttps configuration);
ConfigurationHttps configuration_https();

struct EnTeteHttp {
  std::string nom;
  std::string valeur;
};

// The answer of a request whose final status is below 400, its body not read
// yet. Dropping it closes the connection.
class ReponseHttps {
 public:
  struct Etat;

  explicit ReponseHttps(std::unique_ptr<Etat> etat);
  ReponseHttps(ReponseHttps&&) noexcept;
  ReponseHttps& operator=(ReponseHttps&&) noexcept;
  ~ReponseHttps();

  long statut() const;

  // Reads up to `taille` bytes of the body: at least one unless the body has
  // ended (0). A failed or stalled transfer is an error text.
  std::expected<std::size_t, std::string> lire(char* tampon, std::size_t taille);

 private:
  std::unique_ptr<Etat> etat_;
};

// Blocks until the final answer's headers have arrived. Failures of
// connection, TLS or request, and a final status of 400 or above, are texts.
std::expected<ReponseHttps, std::string> requete_https(std::string_view url,
                                                       const std::optional<EnTeteHttp>& en_tete = std::nullopt);

}  // namespace zelto
