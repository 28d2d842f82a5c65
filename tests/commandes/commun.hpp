#pragma once
// What the command tests share: an application handle whose pools can drop
// or refuse work or run the async commands on a few workers, stand-ins for
// the autostart and shortcut services, and catalogue rows that point at the
// loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "application/commandes.hpp"
#include "application/raccourci.hpp"
#include "plateforme/pool.hpp"
#include "support/appels_essai.hpp"
#include "support/application_factice.hpp"
#include "support/donnees_factices.hpp"

namespace zelto::test {

class ApplicationCommandes : public ApplicationFactice {
 public:
  // 0: a thread per task. Otherwise the async commands share that many workers.
  // With the commands' own states; the autostart and shortcut services are
  // each test's to register.
  explicit ApplicationCommandes(int ouvriers_async = 0) {
    gerer<CataloguesCommandes>();
    gerer<TravauxEnVue>();
    gerer<DerniersChoix>();
    if (ouvriers_async > 0) ouvriers_ = std::make_unique<PoolTaches>(ouvriers_async);
  }
  ~ApplicationCommandes() override {
    // The workers' tasks may still hand jobs to the blocking pool.
    ouvriers_.reset();
  }

  void executer_async(std::function<void()> tache) override {
    {
      std::lock_guard verrou(mutex_);
      if (!refus_async_.empty()) throw std::runtime_error(refus_async_);
      if (abandon_async_) return;
    }
    if (ouvriers_)
      ouvriers_->executer(std::move(tache));
    else
      ApplicationFactice::executer_async(std::move(tache));
  }
  void executer_bloquant(std::function<void()> tache) override {
    {
      std::lock_guard verrou(mutex_);
      if (abandon_bloquant_) return;
    }
    ApplicationFactice::executer_bloquant(std::move(tache));
  }

  // The runtime drops the tasks it is given, or refuses them with `message`.
  void abandonner_async() {
    std::lock_guard verrou(mutex_);
    abandon_async_ = true;
  }
  void refuser_async(std::string message) {
    std::lock_guard verrou(mutex_);
    refus_async_ = std::move(message);
  }
  void abandonner_bloquant() {
    std::lock_guard verrou(mutex_);
    abandon_bloquant_ = true;
  }

 private:
  std::mutex mutex_;
  bool abandon_async_ = false;
  bool abandon_bloquant_ = false;
  std::string refus_async_;
  std::unique_ptr<PoolTaches> ouvriers_;
};

// An autostart service in memory, with failures on demand.
class DemarrageFactice : public ServiceDemarrage {
 public:
  std::expected<void, std::string> activer() override {
    if (!echec_changement.empty()) return std::unexpected(echec_changement);
    actif = true;
    return {};
  }
  std::expected<void, std::string> desactiver() override {
    if (!echec_changement.empty()) return std::unexpected(echec_changement);
    actif = false;
    return {};
  }
  std::expected<bool, std::string> est_active() override {
    if (panne) throw std::runtime_error("panne du service");
    if (!echec_question.empty()) return std::unexpected(echec_question);
    return actif;
  }

  bool actif = false;
  bool panne = false;
  std::string echec_changement;
  std::string echec_question;
};

// A global-shortcut service that grants every shortcut and keeps the last one.
class RaccourcisFactices : public ServiceRaccourcis {
 public:
  std::expected<void, std::string> enregistrer(const Raccourci& raccourci, GestionnaireRaccourci) override {
    dernier = raccourci;
    return {};
  }
  std::expected<void, std::string> tout_desenregistrer() override {
    dernier.reset();
    return {};
  }
  std::optional<Raccourci> dernier;
};

// Catalogue rows whose addresses lead nowhere (a closed loopback port): a
// download or an installation fails at once, without the network.
inline void catalogues_sans_reseau(Application& application) {
  auto& catalogues = application.etat<CataloguesCommandes>();
  for (auto& fiche : catalogues.modeles) fiche.url = "https://127.0.0.1:1/" + fiche.fichier;
  for (auto& fiche : catalogues.moteurs) fiche.url = "https://127.0.0.1:1/moteur.zip";
}

inline std::string texte_reponse(const ReponseRecue& reponse) {
  return (reponse.ok ? "ok " : "refus ") + reponse.valeur;
}

}  // namespace zelto::test
