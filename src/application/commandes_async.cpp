#include "application/commandes_async.hpp"

#include <sys/stat.h>

#include <type_traits>

#include <fmt/format.h>

#include "application/commandes.hpp"
#include "modeles/etat_modele.hpp"
#include "modeles/telechargement.hpp"
#include "modeles/verification.hpp"
#include "moteur/etats_moteurs.hpp"
#include "moteur/installation.hpp"
#include "moteur/json_etats.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto {

namespace {

// The call's channel, moved out so that a continuation can answer from
// another thread; dropped unanswered, it still rejects the call.
template <class T, class Serialiser>
auto repondre_avec(CanalReponse reponse, Serialiser serialiser) {
  return [reponse = std::move(reponse), serialiser](std::expected<T, std::string> resultat) mutable {
    if (resultat)
      reponse.resoudre(serialiser(*resultat));
    else
      reponse.rejeter(std::move(resultat.error()));
  };
}

// What a choice of each kind changes, and the states it answers with.
struct GenreChoix {
  std::string Reglages::*cle;
  std::string DerniersChoix::*dernier;
  const char* remplace;                          // the refusal of a choice overtaken by a later one
  void (*repondre)(Application&, CanalReponse);  // with the fresh states
};

void repondre_etats_moteurs(Application& application, CanalReponse reponse) {
  json_etats_moteurs_puis(application,
                          [reponse = std::move(reponse)](std::string etats) mutable { reponse.resoudre(etats); });
}

void repondre_etats_modeles(Application& application, CanalReponse reponse) {
  reponse.resoudre(json_etats_modeles(application));
}

const GenreChoix CHOIX_MOTEUR{&Reglages::compute, &DerniersChoix::moteur,
                              "Un autre programme de transcription a été choisi depuis.", &repondre_etats_moteurs};
const GenreChoix CHOIX_MODELE{&Reglages::model, &DerniersChoix::modele, "Un autre modèle a été choisi depuis.",
                              &repondre_etats_modeles};

// Marks `identifiant` as the choice of its kind asked for last.
void retenir_choix(Application& application, const GenreChoix& genre, const std::string& identifiant) {
  auto& derniers = application.etat<DerniersChoix>();
  std::lock_guard verrou(derniers.mutex);
  derniers.*genre.dernier = identifiant;
}

// Reads the settings, changes one key and saves them, with no save of the
// page in between; when another choice of that kind was asked for since, the
// file stays as it is. The whole of it runs on the settings' writer thread, so
// no save falls between the check, the load and the save.
std::expected<void, std::string> enregistrer_choix(Application& application, const GenreChoix& genre,
                                                   const std::string& identifiant) {
  return ecrire_en_ordre([&]() -> std::expected<void, std::string> {
    {
      auto& derniers = application.etat<DerniersChoix>();
      std::lock_guard verrou_choix(derniers.mutex);
      if (derniers.*genre.dernier != identifiant) return std::unexpected(std::string(genre.remplace));
    }
    Reglages reglages = charger_reglages();
    reglages.*genre.cle = identifiant;
    auto enregistre = enregistrer_reglages(std::move(reglages));
    if (!enregistre) return std::unexpected(std::move(enregistre.error()));
    return {};
  });
}

// The end of a choice, once the engine or model is there: the setting saved,
// the job (if any) out of view, then the fresh states as the answer.
void conclure_choix(Application& application, const GenreChoix& genre, const std::string& identifiant,
                    std::expected<void, std::string> pret, SuiviTravail* suivi, CanalReponse& reponse) {
  if (pret) pret = enregistrer_choix(application, genre, identifiant);
  // Out of view only once the setting is saved: a page never sees the job
  // done and its model not yet chosen.
  if (suivi) suivi->terminer();
  if (!pret) return reponse.rejeter(std::move(pret.error()));
  genre.repondre(application, std::move(reponse));
}

// A choice's continuation after the awaited job: a failure rejects with its
// text and leaves the settings alone.
template <class T>
auto poursuivre_choix(Application& application, const GenreChoix& genre, std::string identifiant,
                      std::unique_ptr<SuiviTravail> suivi, CanalReponse reponse) {
  return [&application, &genre, identifiant = std::move(identifiant), suivi = std::move(suivi),
          reponse = std::move(reponse)](std::expected<T, std::string> fin) mutable {
    std::expected<void, std::string> pret;
    if (!fin) pret = std::unexpected(std::move(fin.error()));
    conclure_choix(application, genre, identifiant, std::move(pret), suivi.get(), reponse);
  };
}

// The answer of a job in view, given once the job has left it.
template <class T, class Serialiser>
auto repondre_apres(std::unique_ptr<SuiviTravail> suivi, CanalReponse reponse, Serialiser serialiser) {
  return [suivi = std::move(suivi), repondre_fin = repondre_avec<T>(std::move(reponse), serialiser)](
             std::expected<T, std::string> resultat) mutable {
    suivi->terminer();
    repondre_fin(std::move(resultat));
  };
}

std::unique_ptr<SuiviTravail> suivre(Application& application, TravauxEnVue::Genre genre,
                                     const std::string& identifiant) {
  return std::make_unique<SuiviTravail>(application, genre, identifiant);
}

// The row that the call's `identifiant` names; nullptr once the call has
// been rejected (invalid argument, or `inconnu` for a text of no row).
template <class Fiche>
const Fiche* fiche_appel(Application& application, Appel& appel, const char* inconnu) {
  const auto identifiant = lire_argument_texte(appel, "identifiant");
  if (!identifiant) {
    appel.reponse.rejeter(identifiant.error());
    return nullptr;
  }
  const auto& catalogues = application.etat<CataloguesCommandes>();
  const Fiche* fiche = nullptr;
  if constexpr (std::is_same_v<Fiche, FicheModele>)
    fiche = catalogues.modele(*identifiant);
  else
    fiche = catalogues.moteur(*identifiant);
  if (fiche == nullptr) appel.reponse.rejeter(inconnu);
  return fiche;
}

}  // namespace

void corps_prechauffer(Application& application, Appel& appel) {
  if (fiche_appel<FicheMoteur>(application, appel, "Choix inconnu") == nullptr) return;
  // Nothing of this engine can be prepared ahead of the first transcription.
  appel.reponse.resoudre("false");
}

void corps_choisir_moteur(Application& application, Appel& appel) {
  const FicheMoteur* fiche = fiche_appel<FicheMoteur>(application, appel, "Choix inconnu");
  if (fiche == nullptr) return;
  retenir_choix(application, CHOIX_MOTEUR, fiche->identifiant);
  if (moteur_installe(*fiche))
    return conclure_choix(application, CHOIX_MOTEUR, fiche->identifiant, {}, nullptr, appel.reponse);
  lancer_installation_moteur(
      application, *fiche,
      poursuivre_choix<EtatMoteur>(application, CHOIX_MOTEUR, fiche->identifiant,
                                   suivre(application, TravauxEnVue::Genre::Moteur, fiche->identifiant),
                                   std::move(appel.reponse)));
}

void corps_installer_moteur(Application& application, Appel& appel) {
  const FicheMoteur* fiche = fiche_appel<FicheMoteur>(application, appel, "Moteur inconnu");
  if (fiche == nullptr) return;
  lancer_installation_moteur(
      application, *fiche,
      repondre_apres<EtatMoteur>(suivre(application, TravauxEnVue::Genre::Moteur, fiche->identifiant),
                                 std::move(appel.reponse), &serialiser_etat_moteur));
}

void corps_choisir_modele(Application& application, Appel& appel) {
  const FicheModele* fiche = fiche_appel<FicheModele>(application, appel, "Modèle inconnu");
  if (fiche == nullptr) return;
  const auto chemin = chemin_fichier_modele(fiche->fichier);
  if (!chemin) return appel.reponse.rejeter(chemin.error());
  // A file of the catalogue's size is taken as it is: no download, no digest.
  struct stat etat;
  const std::uint64_t taille = ::stat(chemin->c_str(), &etat) == 0 ? static_cast<std::uint64_t>(etat.st_size) : 0;
  retenir_choix(application, CHOIX_MODELE, fiche->identifiant);
  if (taille == fiche->taille)
    return conclure_choix(application, CHOIX_MODELE, fiche->identifiant, {}, nullptr, appel.reponse);
  lancer_telechargement_modele(
      application, *fiche,
      poursuivre_choix<EtatModele>(application, CHOIX_MODELE, fiche->identifiant,
                                   suivre(application, TravauxEnVue::Genre::Modele, fiche->identifiant),
                                   std::move(appel.reponse)));
}

void corps_telecharger_modele(Application& application, Appel& appel) {
  const FicheModele* fiche = fiche_appel<FicheModele>(application, appel, "Modèle inconnu");
  if (fiche == nullptr) return;
  lancer_telechargement_modele(
      application, *fiche,
      repondre_apres<EtatModele>(suivre(application, TravauxEnVue::Genre::Modele, fiche->identifiant),
                                 std::move(appel.reponse), &serialiser_etat_modele));
}

void corps_verifier_modele(Application& application, Appel& appel) {
  const FicheModele* fiche = fiche_appel<FicheModele>(application, appel, "Modèle inconnu");
  if (fiche == nullptr) return;
  lancer_verification_modele(application, *fiche,
                             repondre_avec<EtatModele>(std::move(appel.reponse), &serialiser_etat_modele));
}

}  // namespace zelto
