#include "telechargement/transfert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "commun/json.hpp"
#include "telechargement/empreinte.hpp"

namespace zelto {

bool TravauxEnCours::reserver(std::string_view identifiant) {
  std::lock_guard verrou(mutex_);
  return identifiants_.emplace(identifiant).second;
}

void TravauxEnCours::liberer(std::string_view identifiant) {
  std::lock_guard verrou(mutex_);
  if (auto it = identifiants_.find(identifiant); it != identifiants_.end()) identifiants_.erase(it);
}

std::string json_progression(const Progression& progression) {
  EcrivainJson json;
  json.debut_objet()
      .cle("identifiant")
      .texte(progression.identifiant)
      .cle("recus")
      .entier(progression.recus)
      .cle("total")
      .entier(progression.total)
      .fin_objet();
  return json.prendre();
}

namespace {

// Makes the file durable behind the transfer, one stretch at a time, on a
// thread of its own. The sync at the end waits for the disk's own write cache
// to be emptied (a drive's, or a virtual disk's host), and that wait grows
// with all that was written since the last one: on the 1 GiB of a model it
// was a third of the job. Asked again while a sync runs, it syncs once more
// after it. Its failures are left to the sync at the end, which tells them.
// Nobody waits for it: a stopped download has no use for a partial file made
// durable, so the thread finishes its sync on its own copy of the descriptor.
class SynchronisationAuFil {
 public:
  explicit SynchronisationAuFil(int fd) : fd_(fd) {}
  ~SynchronisationAuFil() {
    if (!etat_) return;
    {
      std::lock_guard verrou(etat_->mutex);
      etat_->fin = true;
    }
    etat_->reveil.notify_one();
  }
  SynchronisationAuFil(const SynchronisationAuFil&) = delete;
  SynchronisationAuFil& operator=(const SynchronisationAuFil&) = delete;

  void demander() {
    if (!etat_ && !demarrer()) return;  // the sync at the end does it all
    {
      std::lock_guard verrou(etat_->mutex);
      etat_->demande = true;
    }
    etat_->reveil.notify_one();
  }

 private:
  struct Etat {
    Descripteur fd;
    std::mutex mutex;
    std::condition_variable reveil;
    bool demande = false;
    bool fin = false;
  };

  bool demarrer() {
    auto etat = std::make_shared<Etat>();
    etat->fd = Descripteur(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (!etat->fd.valide()) return false;
    try {
      std::thread([etat] { synchroniser(*etat); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    etat_ = std::move(etat);
    return true;
  }

  static void synchroniser(Etat& etat) {
    std::unique_lock verrou(etat.mutex);
    for (;;) {
      etat.reveil.wait(verrou, [&] { return etat.fin || etat.demande; });
      if (etat.fin) return;
      etat.demande = false;
      verrou.unlock();
      (void)::fdatasync(etat.fd.get());
      verrou.lock();
    }
  }

  int fd_;
  std::shared_ptr<Etat> etat_;
};

}  // namespace

std::expected<void, std::string> recevoir_corps(ReponseHttps& reponse, int fd, EmpreinteAuFil& empreinte,
                                                std::uint64_t& recus, const std::atomic<bool>* arret,
                                                const std::function<void()>& progression) {
  CadenceProgression cadence;
  // The file is synced before it is put in place: the write-back of each
  // stretch starts as it is written, and each larger stretch is synced behind
  // the transfer, so that the sync at the end finds little left to do.
  constexpr off_t TRONCON_DISQUE = 8 << 20;
  constexpr off_t TRONCON_DURABLE = 32 << 20;
  off_t confie = ::lseek(fd, 0, SEEK_END);
  off_t ecrit = confie;
  off_t synchronise = confie;
  SynchronisationAuFil synchronisation(fd);
  for (;;) {
    if (arret != nullptr && arret->load(std::memory_order_seq_cst))
      return std::unexpected(std::string("Téléchargement interrompu."));
    const std::span<char> tampon = empreinte.tampon();
    const auto lus = reponse.lire(tampon.data(), tampon.size());
    if (!lus) return std::unexpected("Transfert interrompu : " + lus.error());
    if (*lus == 0) return {};
    if (auto ecriture = ecrire_tout(fd, tampon.data(), *lus); !ecriture)
      return std::unexpected("Écriture impossible : " + description_erreur(ecriture.error()));
    // Only reading the file back can fail.
    if (!empreinte.confier(*lus)) return std::unexpected(empreinte.terminer().error());
    recus += *lus;
    ecrit += static_cast<off_t>(*lus);
    if (confie >= 0 && ecrit - confie >= TRONCON_DISQUE) {
      // Starts the write-back and never waits for it; where the file system
      // cannot, the sync at the end writes everything.
      (void)::sync_file_range(fd, confie, ecrit - confie, SYNC_FILE_RANGE_WRITE);
      confie = ecrit;
    }
    if (confie >= 0 && ecrit - synchronise >= TRONCON_DURABLE) {
      synchronisation.demander();
      synchronise = ecrit;
    }
    cadence.apres_bloc(progression);
  }
}

std::expected<std::string, std::string> clore_et_empreinte(Descripteur& fichier, const std::filesystem::path& chemin,
                                                           EmpreinteAuFil& empreinte, std::uint64_t recus, bool suivi) {
  struct stat ecrit;
  suivi = suivi && ::fstat(fichier.get(), &ecrit) == 0;
  if (fichier.fermer() != 0) return std::unexpected("Écriture impossible : " + description_erreur(errno));
  auto resultat = empreinte.terminer();
  if (!resultat) return resultat;
  struct stat present;
  if (suivi && empreinte.fidele() && ::stat(chemin.c_str(), &present) == 0 && present.st_dev == ecrit.st_dev &&
      present.st_ino == ecrit.st_ino && static_cast<std::uint64_t>(present.st_size) == recus)
    return resultat;
  // What will be moved into place is what the path names: a file swapped,
  // cut or grown by someone else is judged on its own content.
  return empreinte_fichier(chemin);
}

}  // namespace zelto
