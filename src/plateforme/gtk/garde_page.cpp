#include "plateforme/gtk/garde_page.hpp"

#include <sys/random.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "commun/json.hpp"

namespace zelto {

bool navigation_permise(std::string_view uri, std::string_view origine_essai) {
  if (uri.starts_with(ADRESSE_PAGE)) return true;
  if (origine_essai.empty()) return false;
  return uri.starts_with(origine_essai) && uri.substr(origine_essai.size()).starts_with('/');
}

std::string nouveau_jeton() {
  std::array<unsigned char, 16> octets{};
  std::size_t lus = 0;
  while (lus < octets.size()) {
    const auto n = ::getrandom(octets.data() + lus, octets.size() - lus, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness, no mark could be trusted.
      throw std::runtime_error("aléa du système indisponible");
    }
    lus += static_cast<std::size_t>(n);
  }
  std::string texte;
  for (const auto octet : octets) texte += fmt::format("{:02x}", octet);
  return texte;
}

std::string script_jeton(std::string_view jeton) {
  // What it uses is taken before any page script runs, so that nothing the
  // page later replaces sees the mark. The wrapper sits on the handler's
  // prototype, which lives as long as the frame: the handler's own JavaScript
  // object may be collected and made again without what was set on it.
  return fmt::format(R"((() => {{
  const gestionnaire = window.webkit?.messageHandlers?.zelto;
  if (!gestionnaire) return;
  const prototype = Object.getPrototypeOf(gestionnaire);
  const poster = prototype.postMessage;
  const appliquer = Reflect.apply;
  const marque = {{{}: {}}};
  prototype.postMessage = function postMessage(message) {{
    return appliquer(poster, this,
                     [message !== null && typeof message === "object" ? {{...message, ...marque}} : message]);
  }};
}})();)",
                     chaine_json(CLE_JETON), chaine_json(jeton));
}

std::expected<void, std::string> verifier_appelant(std::string_view uri, const std::optional<std::string>& jeton,
                                                   std::string_view attendu,
                                                   const std::optional<std::string>& commande) {
  if (uri.starts_with(ADRESSE_PAGE) && jeton && !attendu.empty() && *jeton == attendu) return {};
  if (commande)
    return std::unexpected(fmt::format("Commande refusée hors de la page de l’application : {}", *commande));
  return std::unexpected(std::string("Appel refusé hors de la page de l’application"));
}

std::chrono::seconds RelancesPage::noter_fin(Instant instant) {
  fins_.push_back(instant);
  while (!fins_.empty() && instant - fins_.front() >= FENETRE) fins_.pop_front();
  if (static_cast<int>(fins_.size()) < SEUIL) return std::chrono::seconds(0);
  return ATTENTE;
}

std::string texte_attente_page(std::chrono::seconds attente) {
  return fmt::format("La page ne répond plus\u00a0; nouvel essai dans {}\u00a0s\u2026", attente.count());
}

}  // namespace zelto
