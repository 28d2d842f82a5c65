#pragma once
// Downloading a catalogue model over HTTPS: resume from the partial file, stop
// on request between blocks, throttled progress events to the page, digest
// check, then the file and its verified marker put in place.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/application.hpp"
#include "commun/systeme.hpp"
#include "commun/verrou.hpp"
#include "modeles/catalogue.hpp"
#include "modeles/etat_modele.hpp"
#include "plateforme/https.hpp"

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

// Identifiers whose long job runs now. A second job for one of them is
// refused rather than sharing its files.
class TravauxEnCours {
 public:
  bool reserver(std::string_view identifiant);  // false when already running
  void liberer(std::string_view identifiant);

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> identifiants_;
};
struct TelechargementsEnCours : TravauxEnCours {};

// Holds an identifier in a TravauxEnCours for as long as it lives.
class Reservation {
 public:
  Reservation(TravauxEnCours& travaux, std::string_view identifiant)
      : travaux_(travaux), identifiant_(identifiant), tenue_(travaux.reserver(identifiant)) {}
  ~Reservation() {
    if (tenue_) travaux_.liberer(identifiant_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  bool tenue() const { return tenue_; }

 private:
  TravauxEnCours& travaux_;
  std::string identifiant_;
  bool tenue_;
};

// Payload of "modele-progression" and "moteur-progression".
struct Progression {
  std::string identifiant;
  std::uint64_t recus = 0;
  std::uint64_t total = 0;  // the catalogue's size, never the server's length
};

// {"identifiant":…,"recus":…,"total":…}
std::string json_progression(const Progression& progression);

std::expected<void, std::string> emettre_progression_modele(Application& application, const Progression& progression);

// Progress events at least 100 whole milliseconds apart on the monotonic
// clock, counted from construction or from the end of the last sending.
class CadenceProgression {
 public:
  CadenceProgression() : dernier_(std::chrono::steady_clock::now()) {}
  template <class F>
  void apres_bloc(F&& emettre) {
    const auto maintenant = std::chrono::steady_clock::now();
    if (maintenant < dernier_) return;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(maintenant - dernier_).count() < 100) return;
    emettre();
    dernier_ = std::chrono::steady_clock::now();
  }

 private:
  std::chrono::steady_clock::time_point dernier_;
};

inline constexpr std::size_t TAILLE_BLOC_TELECHARGEMENT = 262144;

class EmpreinteAuFil;

// Reads the body to its end into `fd`, block by block through the buffers of
// `empreinte`, which hashes each block written, with `recus` growing and
// `progression()` called after each block through the throttle. When `arret`
// is given it is tested before each block.
std::expected<void, std::string> recevoir_corps(ReponseHttps& reponse, int fd, EmpreinteAuFil& empreinte,
                                                std::uint64_t& recus, const std::atomic<bool>* arret,
                                                const std::function<void()>& progression);

// After the body: `fichier` closed ("Écriture impossible : …" when that
// fails) and the digest of the file that `chemin` names now. The digest taken
// on the way stands for it when `chemin` still names the file written through
// `fichier`, at its length `recus`, and `suivi` holds; otherwise someone else
// changed the file meanwhile, and it is read again as `empreinte_fichier` does.
std::expected<std::string, std::string> clore_et_empreinte(Descripteur& fichier, const std::filesystem::path& chemin,
                                                           EmpreinteAuFil& empreinte, std::uint64_t recus, bool suivi);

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
