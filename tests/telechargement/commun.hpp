#pragma once
// What the download and installation tests share: the loopback server, a
// private data folder, and fake application handles that time each event,
// fail on demand or drop the jobs they are given.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "plateforme/https.hpp"
#include "support/application_factice.hpp"
#include "support/donnees_factices.hpp"
#include "support/serveur_https.hpp"
#include "telechargement/empreinte.hpp"

namespace zelto::test {

using Horloge = std::chrono::steady_clock;

class ApplicationChronometree : public ApplicationFactice {
 public:
  struct Recu {
    std::string nom;
    std::uint64_t recus = 0;
    std::uint64_t total = 0;
    std::string charge;
    Horloge::time_point instant;
  };

  std::expected<void, std::string> emettre(std::string_view evenement, std::string charge_json) override {
    std::unique_lock verrou(mutex_);
    {
      const auto json = nlohmann::json::parse(charge_json);
      recus_.push_back({std::string(evenement), json.at("recus").get<std::uint64_t>(),
                        json.at("total").get<std::uint64_t>(), charge_json, Horloge::now()});
    }
    if (!panne_.empty() && recus_.back().recus == recus_.back().total) throw std::runtime_error(panne_);
    verrou.unlock();
    return ApplicationFactice::emettre(evenement, std::move(charge_json));
  }
  void executer_bloquant(std::function<void()> tache) override {
    // Dropping the job leaves its promise unkept: the job ends without a result.
    if (abandonner_) return;
    ApplicationFactice::executer_bloquant(std::move(tache));
  }

  std::vector<Recu> recus() {
    std::lock_guard verrou(mutex_);
    return recus_;
  }
  // The event that reports the end (recus equal to total) throws.
  void tomber_en_panne_a_la_fin(std::string message) { panne_ = std::move(message); }
  void abandonner_les_taches() { abandonner_ = true; }

 private:
  std::mutex mutex_;
  std::vector<Recu> recus_;
  std::string panne_;
  bool abandonner_ = false;
};

inline std::string octets_aleatoires(std::size_t taille, unsigned graine) {
  std::mt19937 generateur(graine);
  std::string texte(taille, '\0');
  for (auto& c : texte) c = static_cast<char>(generateur());
  return texte;
}

inline std::uint64_t taille_de(const std::filesystem::path& chemin) {
  struct stat etat;
  return ::lstat(chemin.c_str(), &etat) == 0 ? static_cast<std::uint64_t>(etat.st_size) : 0;
}

// Waits until `condition` holds, for at most `delai`.
inline bool attendre_que(const std::function<bool()>& condition,
                         std::chrono::milliseconds delai = std::chrono::seconds(20)) {
  const auto fin = Horloge::now() + delai;
  while (Horloge::now() < fin) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// Each consecutive pair at least 100 ms apart.
inline void verifier_cadence(const std::vector<ApplicationChronometree::Recu>& evenements) {
  for (std::size_t i = 1; i < evenements.size(); ++i)
    EXPECT_GE(evenements[i].instant - evenements[i - 1].instant, std::chrono::milliseconds(100)) << "event " << i;
}

// The digest pass after a transfer fails: `lancer` starts a job whose body
// comes whole but ends late; meanwhile the file at `chemin` is swapped for a
// folder ("Lecture interrompue") or a dangling link ("Lecture impossible").
inline void verifier_empreinte_illisible(const std::function<std::string()>& lancer,
                                         const std::filesystem::path& chemin, std::uint64_t taille,
                                         const std::filesystem::path& ailleurs) {
  namespace fs = std::filesystem;
  struct Cas {
    std::function<void()> remplacer;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {[&] { fs::create_directory(chemin); }, "Lecture interrompue : Is a directory"},
      {[&] { fs::create_symlink(ailleurs, chemin); }, "Lecture impossible : No such file or directory"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    auto tache = std::async(std::launch::async, lancer);
    ASSERT_TRUE(attendre_que([&] { return taille_de(chemin) == taille; }));
    fs::remove(chemin);
    c.remplacer();
    EXPECT_EQ(tache.get(), c.attendu);
    fs::remove(chemin);
  }
}

// What happens to the files of one folder, by name, as inotify reports it.
// The kernel queues each event inside the system call that causes it, so
// once a job has returned, all of its events are there to be read.
class SurveillanceDossier {
 public:
  struct Compte {
    int ouvertures = 0;          // any mode; two in a row with nothing between count once
    int ouvertures_lecture = 0;  // opened without write access, seen at their close
    int lectures = 0;            // reads; consecutive ones may be merged, so only 0 or not
  };

  explicit SurveillanceDossier(const std::filesystem::path& dossier) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, dossier.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE) < 0)
      throw std::runtime_error("inotify: " + std::string(std::strerror(errno)));
  }
  ~SurveillanceDossier() { ::close(fd_); }
  SurveillanceDossier(const SurveillanceDossier&) = delete;
  SurveillanceDossier& operator=(const SurveillanceDossier&) = delete;

  std::map<std::string, Compte> relever() {
    alignas(inotify_event) char tampon[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, tampon, sizeof tampon);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        const auto* evenement = reinterpret_cast<const inotify_event*>(tampon + i);
        if (evenement->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify: events lost");
        if (evenement->len > 0) {
          Compte& compte = comptes_[evenement->name];
          if (evenement->mask & IN_OPEN) ++compte.ouvertures;
          if (evenement->mask & IN_CLOSE_NOWRITE) ++compte.ouvertures_lecture;
          if (evenement->mask & IN_ACCESS) ++compte.lectures;
        }
        i += static_cast<ssize_t>(sizeof(inotify_event) + evenement->len);
      }
    }
    return comptes_;
  }

 private:
  int fd_;
  std::map<std::string, Compte> comptes_;
};

class AvecServeur : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { serveur = new ServeurHttps(); }
  static void TearDownTestSuite() {
    delete serveur;
    serveur = nullptr;
  }
  void SetUp() override {
    configurer_https({std::chrono::seconds(5), std::chrono::seconds(2), serveur->certificat()});
    serveur->oublier_requetes();
  }
  void TearDown() override { configurer_https({}); }

  // Serves `contenu` under `nom` and gives its digest.
  static std::string servir(const std::string& nom, const std::string& contenu) {
    ecrire(serveur->fichiers() / nom, contenu);
    return empreinte_fichier(serveur->fichiers() / nom).value();
  }

  static inline ServeurHttps* serveur = nullptr;
};

}  // namespace zelto::test
