/*
 * Answers the calls of the page. The handler finds the name in a table and either runs the body on
 * the calling thread or hands the call to the async workers; a body reads its arguments, then
 * resolves or rejects the call's channel. Bodies whose result comes later move that channel into a
 * continuation, after which the call itself can no longer answer. Jobs in view are counted under a
 * lock, and the state builders read those counts to mark the rows that are busy.
 */
#include "application/commandes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "application/commandes_async.hpp"
#include "application/etat_plateforme.hpp"
#include "application/raccourci.hpp"
#include "audio/capture.hpp"
#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "modeles/etat_modele.hpp"
#include "modeles/telechargement.hpp"
#include "moteur/etats_moteurs.hpp"
#include "moteur/json_etats.hpp"
#include "plateforme/alsa.hpp"
#include "reglages/fichier_reglages.hpp"
#include "reglages/historique.hpp"
#include "reglages/lecture_json.hpp"

namespace zelto {

namespace {

using Reponse = std::expected<std::string, std::string>;

// The value must already be JSON text, because it is sent as it is; the error is a plain sentence.
void repondre(Appel& appel, Reponse reponse) {
  if (reponse)
    appel.reponse.resoudre(std::move(*reponse));
  else
    appel.reponse.rejeter(std::move(reponse.error()));
}

// "invalid type: …, expected a map" for a payload that is not an object.
std::string description_non_objet(const nlohmann::json& arguments) {
  // Binary values exist in the parsed tree but have no form in JSON text, so they are worded here
  // instead of by the reader.
  if (arguments.is_binary()) return "invalid type: byte array, expected a map";
  // The lambda does nothing but refuse: the text wanted is the error, which names the type found.
  const auto lu =
      lire_depuis_valeur<bool>(arguments, [](SourceJson& source) -> bool { source.type_invalide("a map"); });
  return lu ? std::string("invalid type, expected a map") : lu.error();
}

// Checks in turn that the arguments are an object, that the key is there and that the reader
// accepts its value. Each refusal goes through the same wording, with the command and the key.
template <class T, class Lecteur>
std::expected<T, std::string> lire_argument(const Appel& appel, std::string_view cle, Lecteur lecteur) {
  auto invalide = [&](std::string_view description) {
    return std::unexpected(texte_argument_invalide(appel.commande, cle, description));
  };
  // Must come before the lookup: find on a value that is not an object returns end, which would be
  // reported as a missing field.
  if (!appel.arguments.is_object()) return invalide(description_non_objet(appel.arguments));
  const auto valeur = appel.arguments.find(cle);
  if (valeur == appel.arguments.end()) return invalide(fmt::format("missing field `{}`", cle));
  auto lu = lire_depuis_valeur<T>(*valeur, lecteur);
  if (!lu) return invalide(lu.error());
  return lu;
}

// --- Synchronous bodies (main thread) ---

void corps_lire_reglages(Application&, Appel& appel) { repondre(appel, serialiser_reglages(lire_reglages(), false)); }

// The write and its flushes run on the settings writer thread, which answers
// once the file is in place: the window never waits for the disk.
void corps_ecrire_reglages(Application&, Appel& appel) {
  auto reglages = lire_argument_reglages(appel);
  if (!reglages) return appel.reponse.rejeter(std::move(reglages.error()));
  // The channel leaves the call here, so a refusal of the arguments has to be answered before this
  // line.
  ecrire_reglages(std::move(*reglages),
                  [reponse = std::move(appel.reponse)](std::expected<Reglages, std::string> enregistre) mutable {
                    if (auto texte = repondre_reglages(enregistre))
                      reponse.resoudre(std::move(*texte));
                    else
                      reponse.rejeter(std::move(texte.error()));
                  });
}

void corps_reglages_par_defaut(Application&, Appel& appel) {
  repondre(appel, serialiser_reglages(reglages_par_defaut(), false));
}

void corps_chemin_reglages(Application&, Appel& appel) { appel.reponse.resoudre(chaine_json(chemin_reglages())); }

void corps_appliquer_raccourci(Application& application, Appel& appel) {
  const auto libelle = lire_argument_texte(appel, "libelle");
  if (!libelle) return appel.reponse.rejeter(libelle.error());
  if (auto pose = enregistrer_raccourci(application, *libelle); !pose)
    return appel.reponse.rejeter(std::move(pose.error()));
  appel.reponse.resoudre("null");
}

void corps_microphones(Application&, Appel& appel) {
  std::vector<std::string> noms;
  // The default device goes first, and its second appearance in the list is dropped: default A
  // with the list B, A gives ["A","B"]. Other repeated names are kept, and a device without a name
  // is skipped.
  const auto defaut = nom_peripherique(alsa::peripherique_entree_defaut());
  if (defaut) noms.push_back(*defaut);
  // A list that cannot be had leaves the default device alone, without a message.
  if (const auto liste = alsa::peripheriques_entree()) {
    for (const auto& peripherique : *liste) {
      auto nom = nom_peripherique(peripherique);
      if (!nom || (defaut && *nom == *defaut)) continue;
      noms.push_back(std::move(*nom));
    }
  }
  EcrivainJson json;
  json.debut_tableau();
  for (const auto& nom : noms) json.texte(nom);
  json.fin_tableau();
  appel.reponse.resoudre(json.prendre());
}

void corps_etat_plateforme(Application&, Appel& appel) {
  appel.reponse.resoudre(serialiser_etat_plateforme(etat_plateforme()));
}

void corps_etat_historique(Application&, Appel& appel) {
  repondre(appel, serialiser_historique(etat_historique(), false));
}

// Behind the history writes already queued, which it must not be undone by.
void corps_effacer_historique(Application&, Appel& appel) {
  effacer_historique([reponse = std::move(appel.reponse)](std::expected<void, std::string> efface) mutable {
    if (!efface) return reponse.rejeter(std::move(efface.error()));
    reponse.resoudre("null");
  });
}

// Keeps a missing service apart from an autostart that is off. Both callers below fold the error
// into false.
std::expected<bool, std::string> demarrage_active(Application& application) {
  auto& service = application.etat<DemarrageAutomatique>().service;
  if (!service) return std::unexpected(std::string("Démarrage automatique indisponible."));
  return service->est_active();
}

void corps_demarrage_automatique(Application& application, Appel& appel) {
  appel.reponse.resoudre(demarrage_active(application).value_or(false) ? "true" : "false");
}

void corps_definir_demarrage_automatique(Application& application, Appel& appel) {
  const auto actif = lire_argument_booleen(appel, "actif");
  if (!actif) return appel.reponse.rejeter(actif.error());
  auto& service = application.etat<DemarrageAutomatique>().service;
  std::expected<void, std::string> fait;
  // A missing service takes the same path as a refusal by the system, so the page reads "Le
  // système a refusé l’opération : Démarrage automatique indisponible."
  if (!service)
    fait = std::unexpected(std::string("Démarrage automatique indisponible."));
  else
    fait = *actif ? service->activer() : service->desactiver();
  if (!fait) return appel.reponse.rejeter(fmt::format("Le système a refusé l’opération : {}", fait.error()));
  // The state is read back from the service rather than echoed from the argument, so the page
  // shows what is in force.
  appel.reponse.resoudre(demarrage_active(application).value_or(false) ? "true" : "false");
}

// Asynchronous: the probe waits for the engine's "--help", and an engine that
// hangs must hold neither the main thread nor a worker. The answer comes from
// the thread that ends the probe, which calls that come meanwhile share.
void corps_etat_moteurs(Application& application, Appel& appel) {
  json_etats_moteurs_puis(application,
                          [reponse = std::move(appel.reponse)](std::string etats) mutable { reponse.resoudre(etats); });
}

void corps_etat_modeles(Application& application, Appel& appel) {
  appel.reponse.resoudre(json_etats_modeles(application));
}

void corps_supprimer_modele(Application& application, Appel& appel) {
  const auto identifiant = lire_argument_texte(appel, "identifiant");
  if (!identifiant) return appel.reponse.rejeter(identifiant.error());
  const auto& catalogues = application.etat<CataloguesCommandes>();
  const FicheModele* fiche = catalogues.modele(*identifiant);
  if (fiche == nullptr) return appel.reponse.rejeter("Modèle inconnu");
  // The running transfer would go on writing a file that is gone.
  if (application.etat<TravauxEnVue>().en_cours(TravauxEnVue::Genre::Modele, fiche->identifiant))
    return appel.reponse.rejeter("Téléchargement en cours : le modèle ne peut pas être supprimé.");

  // Every path first: one that cannot be built deletes nothing.
  const std::array chemins{chemin_fichier_modele(fiche->fichier), chemin_partiel_modele(*fiche),
                           chemin_marque_verifiee(*fiche)};
  for (const auto& chemin : chemins)
    if (!chemin) return appel.reponse.rejeter(chemin.error());
  // The model file goes first, then the partial download, then the mark. A refused unlink stops
  // the loop there, and the files before it are already gone.
  for (const auto& chemin : chemins) {
    struct stat etat;
    // A file that is not there is no error: a model with only a partial download loses just that,
    // and one with nothing on disk still gets the fresh states as its answer.
    if (::stat(chemin->c_str(), &etat) != 0) continue;
    if (::unlink(chemin->c_str()) != 0)
      return appel.reponse.rejeter(fmt::format("Suppression refusée : {}", description_erreur(errno)));
  }
  appel.reponse.resoudre(json_etats_modeles(application));
}

void corps_interrompre_modele(Application& application, Appel& appel) {
  const auto identifiant = lire_argument_texte(appel, "identifiant");
  if (!identifiant) return appel.reponse.rejeter(identifiant.error());
  // The identifier is passed on without a catalogue lookup here, and the answer is null whatever
  // the call found to interrupt.
  interrompre_modele(application, *identifiant);
  appel.reponse.resoudre("null");
}

// One row of the table. With async false the body starts on the calling thread, but it may still
// answer after it returns, as the settings write does from its callback.
struct Commande {
  std::string_view nom;
  bool async;
  CorpsCommande corps;
};

// The size is written by hand and must follow the rows. One too small does not compile; one too
// large adds a row with an empty name and a null body, which a call with an empty name would
// match.
constexpr std::array<Commande, 21> COMMANDES{{
    {"lire_reglages", false, &corps_lire_reglages},
    {"ecrire_reglages", false, &corps_ecrire_reglages},
    {"reglages_par_defaut", false, &corps_reglages_par_defaut},
    {"chemin_reglages", false, &corps_chemin_reglages},
    {"appliquer_raccourci", false, &corps_appliquer_raccourci},
    {"microphones", false, &corps_microphones},
    {"etat_plateforme", false, &corps_etat_plateforme},
    {"etat_historique", false, &corps_etat_historique},
    {"effacer_historique", false, &corps_effacer_historique},
    {"demarrage_automatique", false, &corps_demarrage_automatique},
    {"definir_demarrage_automatique", false, &corps_definir_demarrage_automatique},
    {"etat_moteurs", true, &corps_etat_moteurs},
    {"choisir_moteur", true, &corps_choisir_moteur},
    {"installer_moteur", true, &corps_installer_moteur},
    {"prechauffer", true, &corps_prechauffer},
    {"etat_modeles", false, &corps_etat_modeles},
    {"choisir_modele", true, &corps_choisir_modele},
    {"telecharger_modele", true, &corps_telecharger_modele},
    {"verifier_modele", true, &corps_verifier_modele},
    {"supprimer_modele", false, &corps_supprimer_modele},
    {"interrompre_modele", false, &corps_interrompre_modele},
}};

}  // namespace

// The pointer leads into the vector, so it holds only while the rows are left alone. When two rows
// share an identifier, the first one wins.
const FicheModele* CataloguesCommandes::modele(std::string_view identifiant) const {
  const auto it = std::ranges::find(modeles, identifiant, &FicheModele::identifiant);
  return it == modeles.end() ? nullptr : &*it;
}

const FicheMoteur* CataloguesCommandes::moteur(std::string_view identifiant) const {
  const auto it = std::ranges::find(moteurs, identifiant, &FicheMoteur::identifiant);
  return it == moteurs.end() ? nullptr : &*it;
}

// Counts jobs instead of setting a flag, since two calls may work on the same row. Two downloads
// of one model bring the count to 2; the first end leaves 1, still in view, and the second removes
// the entry.
void TravauxEnVue::commencer(Genre genre, std::string_view identifiant) {
  std::lock_guard verrou(mutex_);
  // The enumerator is the index: Modele is 0 and Moteur is 1. Another genre needs a larger array.
  auto& comptes = comptes_[static_cast<int>(genre)];
  if (auto it = comptes.find(identifiant); it != comptes.end())
    ++it->second;
  else
    comptes.emplace(identifiant, 1);
}

// The entry is erased at zero because en_cours tests only its presence; a count left at 0 would
// show as running. An identifier that is not in the map is ignored.
void TravauxEnVue::finir(Genre genre, std::string_view identifiant) {
  std::lock_guard verrou(mutex_);
  auto& comptes = comptes_[static_cast<int>(genre)];
  if (auto it = comptes.find(identifiant); it != comptes.end() && --it->second == 0) comptes.erase(it);
}

bool TravauxEnVue::en_cours(Genre genre, std::string_view identifiant) const {
  std::lock_guard verrou(mutex_);
  return comptes_[static_cast<int>(genre)].contains(identifiant);
}

SuiviTravail::SuiviTravail(Application& application, TravauxEnVue::Genre genre, std::string identifiant)
    : application_(application), genre_(genre), identifiant_(std::move(identifiant)) {
  // Uses the member, because the parameter was moved from in the initialiser list.
  application_.etat<TravauxEnVue>().commencer(genre_, identifiant_);
}

// Runs from the destructor too, hence the flag that makes a second call do nothing and the catch
// that lets no exception out. The flag is a plain bool, so two threads must not call this at once.
void SuiviTravail::terminer() noexcept {
  if (termine_) return;
  // Set before the work: if the event failed after the count went down, a second run from the
  // destructor would take away the count of another job on the same row.
  termine_ = true;
  try {
    // The count goes down before the event is sent, so a page that reads the states on hearing it
    // no longer finds this job there.
    application_.etat<TravauxEnVue>().finir(genre_, identifiant_);
    EcrivainJson json;
    json.debut_objet().cle("identifiant").texte(identifiant_).fin_objet();
    // A page that cannot be told reads the states again at its next load.
    (void)application_.emettre(genre_ == TravauxEnVue::Genre::Modele ? "modele-fin" : "moteur-fin", json.prendre());
  } catch (...) {
    // Out of memory while wording the event: the job is out of view already.
  }
}

std::string json_etats_modeles(Application& application) {
  auto etats = etats_modeles(application.etat<CataloguesCommandes>().modeles);
  const auto& travaux = application.etat<TravauxEnVue>();
  // Each row takes the lock for itself, so the marks are not one snapshot: a job may end between
  // two rows.
  for (auto& etat : etats) etat.en_cours = travaux.en_cours(TravauxEnVue::Genre::Modele, etat.identifiant);
  return serialiser_etats_modeles(etats);
}

// The continuation is move-only because it may own a reply channel, which is moved and not copied.
// The application is captured by reference and must outlive the probe.
void json_etats_moteurs_puis(Application& application, std::move_only_function<void(std::string)> suite) {
  lister_etats_moteurs_puis(application, application.etat<CataloguesCommandes>().moteurs,
                            [&application, suite = std::move(suite)](std::vector<EtatMoteur> etats) mutable {
                              // The marks are read once the probe has ended, not when the call
                              // came, so a job that finished meanwhile is not shown as running.
                              const auto& travaux = application.etat<TravauxEnVue>();
                              for (auto& etat : etats)
                                etat.en_cours = travaux.en_cours(TravauxEnVue::Genre::Moteur, etat.identifiant);
                              suite(serialiser_etats_moteurs(etats));
                            });
}

std::string texte_argument_invalide(std::string_view commande, std::string_view cle, std::string_view description) {
  return fmt::format("Argument « {} » invalide pour « {} » : {}", cle, commande, description);
}

std::expected<std::string, std::string> lire_argument_texte(const Appel& appel, std::string_view cle) {
  return lire_argument<std::string>(appel, cle, lire_texte_json);
}

std::expected<bool, std::string> lire_argument_booleen(const Appel& appel, std::string_view cle) {
  return lire_argument<bool>(appel, cle, lire_booleen_json);
}

// Takes one of two paths with the same refusal wording: the parsed value when the call has no
// text, else a walk through the text itself.
std::expected<Reglages, std::string> lire_argument_reglages(const Appel& appel) {
  constexpr std::string_view CLE = "reglages";
  if (appel.texte_arguments.empty()) return lire_argument<Reglages>(appel, CLE, lire_reglages_source);
  // The page's own text: the reader sees every repeated key and tells where it stopped.
  std::optional<Reglages> trouve;
  auto lu = lire_depuis_texte<bool>(appel.texte_arguments, [&](SourceJson& source) {
    if (source.genre() != GenreJson::Objet) source.type_invalide("a map");
    source.objet_debut();
    // Other keys are skipped, and their values with them. If "reglages" comes twice, both are read
    // in full and the last one stays.
    while (auto cle = source.cle()) {
      if (*cle == CLE)
        trouve = lire_reglages_source(source);
      else
        source.sauter();
    }
    // The bool only says that the walk reached the end. The settings leave through the optional,
    // so a fault in the text and an object without the key get different messages.
    return true;
  });
  if (!lu) return std::unexpected(texte_argument_invalide(appel.commande, CLE, lu.error()));
  if (!trouve)
    return std::unexpected(texte_argument_invalide(appel.commande, CLE, fmt::format("missing field `{}`", CLE)));
  return std::move(*trouve);
}

// Both the synchronous path and the worker task run bodies through here, so a failure reads the
// same on either.
void executer_corps(Application& application, Appel& appel, CorpsCommande corps) noexcept {
  try {
    corps(application, appel);
  } catch (...) {
    // Wording the failure allocates and may throw again; without this inner try, that would leave
    // a noexcept function and end the program. The text of the exception is taken here, while it
    // is still being handled.
    try {
      appel.reponse.rejeter(fmt::format("La commande « {} » a échoué : {}", appel.commande, texte_exception()));
    } catch (...) {
      // Out of memory while wording the failure: the channel, dropped, still answers.
    }
  }
}

// The views point at string literals of the table, so they stay valid after the vector is gone.
std::vector<std::string_view> noms_commandes() {
  std::vector<std::string_view> noms;
  for (const auto& commande : COMMANDES) noms.push_back(commande.nom);
  return noms;
}

// True means that the name is known, not that the command succeeded: a rejected call returns true
// as well.
bool gestionnaire_commandes(Application& application, Appel& appel) {
  const auto commande = std::ranges::find(COMMANDES, std::string_view(appel.commande), &Commande::nom);
  if (commande == COMMANDES.end()) return false;
  // Named before anything else takes the channel: the bodies and the async path below may move it
  // away.
  appel.reponse.nommer(appel.commande);
  if (!commande->async) {
    executer_corps(application, appel, commande->corps);
    return true;
  }
  // Nothing waits for the task: a runtime that drops it drops the call, whose
  // channel then answers by itself.
  auto partage = std::make_shared<Appel>(std::move(appel));
  // The call is shared between the task and this function, so that if the launch throws and the
  // task is lost, the channel is still here to reject. The caller's own object has been moved from
  // by now.
  try {
    application.executer_async(
        [&application, partage, corps = commande->corps] { executer_corps(application, *partage, corps); });
  } catch (...) {
    partage->reponse.rejeter(
        fmt::format("La commande « {} » n’a pas pu démarrer : {}", partage->commande, texte_exception()));
  }
  return true;
}

}  // namespace zelto
