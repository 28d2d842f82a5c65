#pragma once
// The page's 21 commands: the handler that the shell calls on the main thread
// for every name outside its own services, the reading of the arguments, and
// the managed states that the bodies share.
#include <functional>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commun/appel.hpp"
#include "commun/application.hpp"
#include "modeles/catalogue.hpp"
#include "plateforme/demarrage_auto.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

// Matches the name byte for byte. A synchronous body runs here to its answer;
// an asynchronous command moves the whole call to the async workers and
// returns at once. False only for a name outside the table, with the call
// untouched.
bool gestionnaire_commandes(Application& application, Appel& appel);

// Managed state: the catalogue rows that the commands use. The program keeps
// the built-in ones; the test executable may put rows of its own here before
// the first call, never afterwards.
struct CataloguesCommandes {
  std::vector<FicheModele> modeles{CATALOGUE_MODELES.begin(), CATALOGUE_MODELES.end()};
  std::vector<FicheMoteur> moteurs{CATALOGUE_MOTEURS.begin(), CATALOGUE_MOTEURS.end()};

  // Exact lookups; nullptr when no row has that identifier.
  const FicheModele* modele(std::string_view identifiant) const;
  const FicheMoteur* moteur(std::string_view identifiant) const;
};

// Managed state: the autostart service, registered at assembly with the
// launch arguments. Without one, every operation fails.
struct DemarrageAutomatique {
  DemarrageAutomatique() = default;
  explicit DemarrageAutomatique(std::unique_ptr<ServiceDemarrage> s) : service(std::move(s)) {}
  std::unique_ptr<ServiceDemarrage> service;
};

// Managed state: the models and engines that a command is downloading or
// installing, from its call until just before its answer. A page loaded
// meanwhile finds them in the states (`en_cours`) and learns of each end from
// the event "modele-fin" or "moteur-fin", whoever started the job.
class TravauxEnVue {
 public:
  enum class Genre { Modele, Moteur };
  void commencer(Genre genre, std::string_view identifiant);
  void finir(Genre genre, std::string_view identifiant);
  bool en_cours(Genre genre, std::string_view identifiant) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> comptes_[2];  // by genre
};

// One job in view for as long as it lives, or until `terminer`, which takes it
// out of view and then sends its end event.
class SuiviTravail {
 public:
  SuiviTravail(Application& application, TravauxEnVue::Genre genre, std::string identifiant);
  ~SuiviTravail() { terminer(); }
  SuiviTravail(const SuiviTravail&) = delete;
  SuiviTravail& operator=(const SuiviTravail&) = delete;
  void terminer() noexcept;

 private:
  Application& application_;
  TravauxEnVue::Genre genre_;
  std::string identifiant_;
  bool termine_ = false;
};

// Managed state: the identifier of the latest choice of a model and of an
// engine, set when the call comes. A choice saves only while it is still the
// one asked for last, so a download that ends late never undoes a later choice.
struct DerniersChoix {
  std::mutex mutex;
  std::string modele;
  std::string moteur;
};

// The states that the commands answer with, each job in view marked `en_cours`.
std::string json_etats_modeles(Application& application);
// The engines' states once their probe has ended, given to `suite` on the
// thread that ends it.
void json_etats_moteurs_puis(Application& application, std::move_only_function<void(std::string)> suite);

// The invalid-argument rejection: names the command and the key, and ends
// with the reader's description of the fault.
std::string texte_argument_invalide(std::string_view commande, std::string_view cle, std::string_view description);

// The arguments of a call, each read or refused with the text above.
std::expected<std::string, std::string> lire_argument_texte(const Appel& appel, std::string_view cle);
std::expected<bool, std::string> lire_argument_booleen(const Appel& appel, std::string_view cle);
// From the call's text when the shell gave it, else from the parsed value.
std::expected<Reglages, std::string> lire_argument_reglages(const Appel& appel);

// Runs one body; an exception that escapes it rejects the call, if it is
// still unanswered, with a text that names the command.
using CorpsCommande = void (*)(Application& application, Appel& appel);
void executer_corps(Application& application, Appel& appel, CorpsCommande corps) noexcept;

// The names of the table, in its order.
std::vector<std::string_view> noms_commandes();

}  // namespace zelto
