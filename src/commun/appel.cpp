#include "commun/appel.hpp"

#include <fmt/format.h>

#include <utility>

#include "commun/systeme.hpp"

namespace zelto {

std::string texte_sans_reponse(std::string_view commande) {
  if (commande.empty()) return "La commande s’est terminée sans réponse.";
  return fmt::format("La commande « {} » s’est terminée sans réponse.", commande);
}

CanalReponse::CanalReponse(Fonction repondre, std::string commande)
    : repondre_(std::move(repondre)), commande_(std::move(commande)) {}

CanalReponse::CanalReponse(CanalReponse&& autre) noexcept
    : repondre_(std::exchange(autre.repondre_, nullptr)), commande_(std::move(autre.commande_)) {}

CanalReponse& CanalReponse::operator=(CanalReponse&& autre) noexcept {
  if (this != &autre) {
    // The channel replaced here is dropped: its call still gets its one answer.
    if (repondre_) repondre(false, texte_sans_reponse(commande_));
    repondre_ = std::exchange(autre.repondre_, nullptr);
    commande_ = std::move(autre.commande_);
  }
  return *this;
}

CanalReponse::~CanalReponse() {
  if (repondre_) repondre(false, texte_sans_reponse(commande_));
}

void CanalReponse::resoudre(std::string json_compact) {
  if (repondre_) repondre(true, std::move(json_compact));
}

void CanalReponse::rejeter(std::string texte) {
  if (repondre_) repondre(false, std::move(texte));
}

void CanalReponse::nommer(std::string commande) {
  if (commande_.empty()) commande_ = std::move(commande);
}

void CanalReponse::repondre(bool ok, std::string valeur) noexcept {
  // Emptied before the call: an answer given from inside the callback, or a
  // callback that throws, still leaves the channel answered once.
  auto fonction = std::exchange(repondre_, nullptr);
  try {
    fonction(ok, std::move(valeur));
  } catch (...) {
    ligne_exception("réponse non transmise");
  }
}

}  // namespace zelto
