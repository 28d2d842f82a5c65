#include "commun/appel.hpp"

#include <utility>

#include "commun/systeme.hpp"

namespace zelto {

namespace {

constexpr const char* SANS_REPONSE = "La commande s'est terminée sans réponse.";

}  // namespace

CanalReponse::CanalReponse(Fonction repondre) : repondre_(std::move(repondre)) {}

CanalReponse::CanalReponse(CanalReponse&& autre) noexcept : repondre_(std::exchange(autre.repondre_, nullptr)) {}

CanalReponse& CanalReponse::operator=(CanalReponse&& autre) noexcept {
  if (this != &autre) {
    // The channel replaced here is dropped: its call still gets its one answer.
    rejeter(SANS_REPONSE);
    repondre_ = std::exchange(autre.repondre_, nullptr);
  }
  return *this;
}

CanalReponse::~CanalReponse() { rejeter(SANS_REPONSE); }

void CanalReponse::resoudre(std::string json_compact) {
  // Emptied before the call: an answer given from inside it still counts once.
  if (auto repondre = std::exchange(repondre_, nullptr)) repondre(true, std::move(json_compact));
}

void CanalReponse::rejeter(std::string texte) {
  if (auto repondre = std::exchange(repondre_, nullptr)) {
    try {
      repondre(false, std::move(texte));
    } catch (...) {
      ligne_exception("réponse non transmise");
    }
  }
}

}  // namespace zelto
