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

// Reads the settings, changes one key and saves them, with no save of the
// page in between.
std::expected<void, std::string> enregistrer_choix(std::string Reglages::*cle, const std::string& valeur) {
  auto enregistre = modifier_reglages([&](Reglages& reglages) { reglages.*cle = valeur; });
  if (!enregistre) return std::unexpected(std::move(enregistre.error()));
  return {};
}

// The end of a choice, once the engine or model is there: the setting saved,
// then the fresh states as the answer.
void conclure_choix_moteur(Application& application, const std::string& identifiant, CanalReponse& reponse) {
  if (auto choisi = enregistrer_choix(&Reglages::compute, identifiant); !choisi)
    return reponse.rejeter(std::move(choisi.error()));
  reponse.resoudre(serialiser_etats_moteurs(lister_etats_moteurs(application.etat<CataloguesCommandes>().moteurs)));
}

void conclure_choix_modele(Application& application, const std::string& identifiant, CanalReponse& reponse) {
  if (auto choisi = enregistrer_choix(&Reglages::model, identifiant); !choisi)
    return reponse.rejeter(std::move(choisi.error()));
  reponse.resoudre(serialiser_etats_modeles(etats_modeles(application.etat<CataloguesCommandes>().modeles)));
}

// A choice's continuation after the awaited job: a failure rejects with its
// text and leaves the settings alone.
template <class T, class Conclure>
auto poursuivre_choix(Application& application, std::string identifiant, CanalReponse reponse, Conclure conclure) {
  return [&application, identifiant = std::move(identifiant), reponse = std::move(reponse),
          conclure](std::expected<T, std::string> fin) mutable {
    if (!fin) return reponse.rejeter(std::move(fin.error()));
    conclure(application, identifiant, reponse);
  };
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
  if (moteur_installe(*fiche)) return conclure_choix_moteur(application, fiche->identifiant, appel.reponse);
  lancer_installation_moteur(
      application, *fiche,
      poursuivre_choix<EtatMoteur>(application, fiche->identifiant, std::move(appel.reponse), &conclure_choix_moteur));
}

void corps_installer_moteur(Application& application, Appel& appel) {
  const FicheMoteur* fiche = fiche_appel<FicheMoteur>(application, appel, "Moteur inconnu");
  if (fiche == nullptr) return;
  lancer_installation_moteur(application, *fiche,
                             repondre_avec<EtatMoteur>(std::move(appel.reponse), &serialiser_etat_moteur));
}

void corps_choisir_modele(Application& application, Appel& appel) {
  const FicheModele* fiche = fiche_appel<FicheModele>(application, appel, "Modèle inconnu");
  if (fiche == nullptr) return;
  const auto chemin = chemin_fichier_modele(fiche->fichier);
  if (!chemin) return appel.reponse.rejeter(chemin.error());
  // A file of the catalogue's size is taken as it is: no download, no digest.
  struct stat etat;
  const std::uint64_t taille = ::stat(chemin->c_str(), &etat) == 0 ? static_cast<std::uint64_t>(etat.st_size) : 0;
  if (taille == fiche->taille) return conclure_choix_modele(application, fiche->identifiant, appel.reponse);
  lancer_telechargement_modele(
      application, *fiche,
      poursuivre_choix<EtatModele>(application, fiche->identifiant, std::move(appel.reponse), &conclure_choix_modele));
}

void corps_telecharger_modele(Application& application, Appel& appel) {
  const FicheModele* fiche = fiche_appel<FicheModele>(application, appel, "Modèle inconnu");
  if (fiche == nullptr) return;
  lancer_telechargement_modele(application, *fiche,
                               repondre_avec<EtatModele>(std::move(appel.reponse), &serialiser_etat_modele));
}

void corps_verifier_modele(Application& application, Appel& appel) {
  const FicheModele* fiche = fiche_appel<FicheModele>(application, appel, "Modèle inconnu");
  if (fiche == nullptr) return;
  lancer_verification_modele(application, *fiche,
                             repondre_avec<EtatModele>(std::move(appel.reponse), &serialiser_etat_modele));
}

}  // namespace zelto
