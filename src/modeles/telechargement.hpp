#pragma once
// Downloading a catalogue model over HTTPS: resume from the partial file, stop
// on request between blocks, throttled progress events to the page, digest
// check, then the file and its verified marker put in place.
#include <sys/stat.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/application.hpp"
#include "commun/systeme.hpp"
#include "commun/verrou.hpp"
#include "modeles/catalogue.hpp"
#include "modeles/etat_modele.hpp"
#include "telechargement/empreinte.hpp"
#include "telechargement/transfert.hpp"

namespace zelto {

// True asks the download of that model to stop before its next block.
using DrapeauInterruption = std::shared_ptr<std::atomic<bool>>;

// Managed state: one flag per identifier text, appended on first use and
// never removed.
struct Interruptions {
  Verrou<std::vector<std::pair<std::string, DrapeauInterruption>>> drapeaux;
};

DrapeauInterruption jeton_interruption(Application& application, std::string_view identifiant);

// The body of the page's `interrompre_modele`: any text gets a flag, set now.
void interrompre_modele(Application& application, std::string_view identifiant);

// Managed state: the models being downloaded.
struct TelechargementsEnCours : TravauxEnCours {};

// Managed state: the digest of each stopped download's partial file, by
// identifier, with what the file was when it was taken. The next download of
// that model takes it out, and continues from it only when the file is still
// exactly that one; otherwise it reads the file's beginning again.
class EmpreintesSuspendues {
 public:
  struct Suspension {
    EmpreinteSuspendue empreinte;
    dev_t peripherique = 0;
    ino_t inode = 0;
    timespec modification{};
    timespec changement{};
  };
  void deposer(std::string_view identifiant, Suspension suspension);
  std::optional<Suspension> reprendre(std::string_view identifiant);

 private:
  Verrou<std::vector<std::pair<std::string, Suspension>>> suspensions_;
};

// "modele-progression" to the page.
std::expected<void, std::string> emettre_progression_modele(Application& application, const Progression& progression);

// The blocking job: transfer, digest check, file and marker in place.
std::expected<void, std::string> telecharger_fichier_modele(Application& application, const FicheModele& fiche,
                                                            const DrapeauInterruption& drapeau);

// The model's state or the failure text.
using SuiteTelechargement = std::move_only_function<void(std::expected<EtatModele, std::string>)>;

// Prepares here, runs the job on the blocking pool and gives its end to
// `suite`, exactly once, without holding the calling thread while it waits.
void lancer_telechargement_modele(Application& application, const FicheModele& fiche, SuiteTelechargement suite);

// The same, waiting here for the end. The identifier form looks the row up in
// the built-in catalogue.
std::expected<EtatModele, std::string> telechargement_modele(Application& application, std::string_view identifiant);
std::expected<EtatModele, std::string> telechargement_modele(Application& application, const FicheModele& fiche);

}  // namespace zelto
