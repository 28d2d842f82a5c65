/*
 * Sends a page call through the command handler and collects what comes back. Each call gets its
 * own Reception, whose channel stores answers under a mutex and wakes the waiting test, so an
 * answer may come from any thread.
 */
#include "support/appels_essai.hpp"

#include <gtest/gtest.h>

#include "application/commandes.hpp"

namespace zelto::test {

CanalReponse Reception::canal(std::string commande) {
  return CanalReponse(
      [soi = shared_from_this()](bool ok, std::string valeur) {
        std::lock_guard verrou(soi->mutex_);
        soi->reponses_.push_back({ok, std::move(valeur)});
        soi->arrivee_.notify_all();
      },
      std::move(commande));
}

std::optional<ReponseRecue> Reception::attendre(std::chrono::milliseconds delai) {
  std::unique_lock verrou(mutex_);
  // The predicate covers an answer that came before the wait began. The answer is left in the
  // list.
  if (!arrivee_.wait_for(verrou, delai, [this] { return !reponses_.empty(); })) return std::nullopt;
  return reponses_.front();
}

std::vector<ReponseRecue> Reception::reponses() {
  std::lock_guard verrou(mutex_);
  return reponses_;
}

AppelEnvoye envoyer(Application& application, std::string commande, nlohmann::json arguments, std::string texte) {
  AppelEnvoye envoye{.reception = std::make_shared<Reception>()};
  Appel appel{.commande = std::move(commande),
              .arguments = std::move(arguments),
              .texte_arguments = std::move(texte),
              .reponse = envoye.reception->canal()};
  envoye.traite = gestionnaire_commandes(application, appel);
  // Counted at once, to tell an answer given during the call from a later one.
  envoye.reponses_au_retour = envoye.reception->reponses().size();
  return envoye;
}

ReponseRecue executer(Application& application, std::string commande, nlohmann::json arguments) {
  // Copied because commande is moved away before the messages need it.
  const std::string nom = commande;
  auto envoye = envoyer(application, std::move(commande), std::move(arguments));
  EXPECT_TRUE(envoye.traite) << nom;
  auto reponse = envoye.reception->attendre();
  EXPECT_TRUE(reponse.has_value()) << nom << " never answered";
  return reponse.value_or(ReponseRecue{false, "(no answer)"});
}

}  // namespace zelto::test
