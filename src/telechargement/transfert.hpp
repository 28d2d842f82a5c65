#pragma once
// What the downloads of models and of the engine share: the jobs running per
// identifier, the progress payload and its pace, and the transfer of a body
// into a file with its digest taken on the way.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "commun/systeme.hpp"
#include "plateforme/https.hpp"

namespace zelto {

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

}  // namespace zelto
