#include "telechargement/transfert.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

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

std::expected<void, std::string> recevoir_corps(ReponseHttps& reponse, int fd, EmpreinteAuFil& empreinte,
                                                std::uint64_t& recus, const std::atomic<bool>* arret,
                                                const std::function<void()>& progression) {
  CadenceProgression cadence;
  // The file is synced before it is put in place: the write-back of each
  // stretch starts as it is written, so that the sync at the end finds little
  // left to write.
  constexpr off_t TRONCON_DISQUE = 8 << 20;
  off_t confie = ::lseek(fd, 0, SEEK_END);
  off_t ecrit = confie;
  for (;;) {
    if (arret != nullptr && arret->load(std::memory_order_seq_cst))
      return std::unexpected(std::string("Téléchargement interrompu."));
    const std::span<char> tampon = empreinte.tampon();
    const auto lus = reponse.lire(tampon.data(), tampon.size());
    if (!lus) return std::unexpected("Transfert interrompu : " + lus.error());
    if (*lus == 0) return {};
    if (auto ecrit = ecrire_tout(fd, tampon.data(), *lus); !ecrit)
      return std::unexpected("Écriture impossible : " + description_erreur(ecrit.error()));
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
