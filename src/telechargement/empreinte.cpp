#include "telechargement/empreinte.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commun/systeme.hpp"

namespace zelto {

namespace {

// Small enough for each block to be hashed while it is still in the core's
// own cache after the copy out of the page cache: 1 MiB blocks made the
// digest a quarter slower than `openssl dgst` (bench_empreinte).
constexpr std::size_t TAILLE_BLOC = 65536;

struct LibererContexte {
  void operator()(EVP_MD_CTX* contexte) const { EVP_MD_CTX_free(contexte); }
};

std::string erreur_openssl() {
  char tampon[256];
  ERR_error_string_n(ERR_get_error(), tampon, sizeof tampon);
  return tampon;
}

using Contexte = std::unique_ptr<EVP_MD_CTX, LibererContexte>;

std::expected<Contexte, std::string> nouveau_contexte() {
  Contexte contexte(EVP_MD_CTX_new());
  if (!contexte || EVP_DigestInit_ex(contexte.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected("Lecture interrompue : " + erreur_openssl());
  return contexte;
}

std::expected<std::string, std::string> texte_empreinte(EVP_MD_CTX* contexte) {
  unsigned char resume[EVP_MAX_MD_SIZE];
  unsigned int longueur = 0;
  if (EVP_DigestFinal_ex(contexte, resume, &longueur) != 1)
    return std::unexpected("Lecture interrompue : " + erreur_openssl());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string texte;
  texte.reserve(2 * longueur);
  for (unsigned int i = 0; i < longueur; ++i) {
    texte += HEX[resume[i] >> 4];
    texte += HEX[resume[i] & 0x0f];
  }
  return texte;
}

// Enough for the link not to wait while the hashing thread is off its core
// for a few milliseconds on a busy machine: 16 blocks of 256 KiB are 4 MiB.
// Under a load of 30 on 8 cores, 8 buffers left the job at two thirds of
// `curl -o`'s pace, 16 and more within its noise (bench_telechargement's job).
constexpr std::size_t TAMPONS_AU_FIL = 16;

// What a stop waits for at most before its digest state is kept: about 40 ms
// of hashing.
constexpr std::uint64_t RETARD_SUSPENSION = 64 << 20;

}  // namespace

std::expected<std::string, std::string> empreinte_fichier(const std::filesystem::path& chemin) {
  Descripteur fichier{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fichier.valide()) return std::unexpected("Lecture impossible : " + description_erreur(errno));
  ::posix_fadvise(fichier.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto contexte = nouveau_contexte();
  if (!contexte) return std::unexpected(contexte.error());

  std::vector<unsigned char> tampon(TAILLE_BLOC);
  for (;;) {
    const ssize_t lus = ::read(fichier.get(), tampon.data(), tampon.size());
    if (lus < 0) return std::unexpected("Lecture interrompue : " + description_erreur(errno));
    if (lus == 0) break;
    if (EVP_DigestUpdate(contexte->get(), tampon.data(), static_cast<std::size_t>(lus)) != 1)
      return std::unexpected("Lecture interrompue : " + erreur_openssl());
  }
  return texte_empreinte(contexte->get());
}

// The writer fills one buffer at a time and queues it with its place in the
// file; the hashing thread takes the queue in order and gives the buffers
// back. Bytes of the file that are in no queued buffer (those there before,
// and blocks that found no free buffer) are read from `lecture`.
struct EmpreinteAuFil::Etat {
  struct Bloc {
    std::uint64_t position;
    std::size_t tampon;
    std::size_t taille;
  };

  Contexte contexte;
  Descripteur lecture;
  // Left unfilled: a buffer that is never needed costs no resident memory.
  std::vector<std::unique_ptr<char[]>> tampons;
  std::size_t taille_bloc = 0;
  std::vector<char> relu;
  std::size_t courant = 0;  // the writer's own buffer

  std::mutex mutex;
  std::condition_variable pour_hachage;
  std::condition_variable pour_ecriture;
  std::deque<Bloc> pleins;
  std::vector<std::size_t> libres;
  std::uint64_t ecrits = 0;  // bytes in the file, hashed or not
  std::uint64_t haches = 0;
  bool fin = false;
  bool arret = false;
  bool hachage_fini = false;
  bool fidele = true;
  std::optional<std::string> echec;
  std::thread fil;

  // Ends the thread once every byte written is hashed, or at once, dropping
  // the rest, when more than `retard_max` bytes are still to hash.
  void arreter(std::uint64_t retard_max) {
    if (!fil.joinable()) return;
    {
      std::lock_guard verrou(mutex);
      (ecrits - haches > retard_max ? arret : fin) = true;
    }
    pour_hachage.notify_one();
    fil.join();
  }

  void hacher() {
    std::unique_lock verrou(mutex);
    const auto sortir = [&] {
      hachage_fini = true;
      pour_ecriture.notify_one();
    };
    for (;;) {
      pour_hachage.wait(verrou, [&] { return arret || fin || !pleins.empty() || haches < ecrits; });
      if (arret) return sortir();
      if (!pleins.empty() && pleins.front().position == haches) {
        const Bloc bloc = pleins.front();
        pleins.pop_front();
        verrou.unlock();
        const bool fait = EVP_DigestUpdate(contexte.get(), tampons[bloc.tampon].get(), bloc.taille) == 1;
        verrou.lock();
        if (!fait) {
          echec = "Lecture interrompue : " + erreur_openssl();
          return sortir();
        }
        haches += bloc.taille;
        libres.push_back(bloc.tampon);
        pour_ecriture.notify_one();
        continue;
      }
      // Only a file open for reading leaves gaps between the queued blocks.
      const std::uint64_t limite = pleins.empty() ? ecrits : pleins.front().position;
      if (haches < limite) {
        const auto voulus = static_cast<std::size_t>(std::min<std::uint64_t>(relu.size(), limite - haches));
        const std::uint64_t position = haches;
        verrou.unlock();
        ssize_t lus;
        do {
          lus = ::pread(lecture.get(), relu.data(), voulus, static_cast<off_t>(position));
        } while (lus < 0 && errno == EINTR);
        const int erreur = errno;
        const bool fait = lus <= 0 || EVP_DigestUpdate(contexte.get(), relu.data(), static_cast<std::size_t>(lus)) == 1;
        verrou.lock();
        if (lus < 0) {
          echec = "Lecture interrompue : " + description_erreur(erreur);
          return sortir();
        }
        if (!fait) {
          echec = "Lecture interrompue : " + erreur_openssl();
          return sortir();
        }
        // Shorter than what was written to it: someone else cut the file.
        if (lus == 0) {
          fidele = false;
          return sortir();
        }
        haches += static_cast<std::uint64_t>(lus);
        continue;
      }
      if (fin) return sortir();
    }
  }
};

EmpreinteAuFil::EmpreinteAuFil(std::size_t taille_bloc, Descripteur lecture, std::uint64_t deja_ecrits)
    : etat_(std::make_unique<Etat>()) {
  Etat& e = *etat_;
  e.lecture = std::move(lecture);
  e.taille_bloc = taille_bloc;
  auto contexte = nouveau_contexte();
  if (!contexte) {
    e.echec = contexte.error();
    e.hachage_fini = true;
    e.tampons.push_back(std::make_unique_for_overwrite<char[]>(taille_bloc));
    return;
  }
  e.contexte = std::move(*contexte);
  if (e.lecture.valide()) {
    ::posix_fadvise(e.lecture.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    e.relu.resize(TAILLE_BLOC);
    e.ecrits = deja_ecrits;
  }
  for (std::size_t i = 0; i < TAMPONS_AU_FIL; ++i) {
    e.tampons.push_back(std::make_unique_for_overwrite<char[]>(taille_bloc));
    if (i > 0) e.libres.push_back(i);
  }
  e.fil = std::thread([&e] { e.hacher(); });
}

void EmpreinteSuspendue::Liberer::operator()(::evp_md_ctx_st* contexte) const { EVP_MD_CTX_free(contexte); }

EmpreinteAuFil::EmpreinteAuFil(std::size_t taille_bloc, EmpreinteSuspendue reprise) : EmpreinteAuFil(taille_bloc) {
  Etat& e = *etat_;
  if (e.echec) return;
  std::lock_guard verrou(e.mutex);
  if (EVP_MD_CTX_copy_ex(e.contexte.get(), reprise.contexte_.get()) != 1) {
    e.echec = "Lecture interrompue : " + erreur_openssl();
    return;
  }
  e.ecrits = e.haches = reprise.octets_;
}

EmpreinteAuFil::~EmpreinteAuFil() { etat_->arreter(0); }

std::span<char> EmpreinteAuFil::tampon() { return {etat_->tampons[etat_->courant].get(), etat_->taille_bloc}; }

bool EmpreinteAuFil::confier(std::size_t taille) {
  Etat& e = *etat_;
  std::unique_lock verrou(e.mutex);
  if (e.echec) return false;
  if (e.libres.empty() && (e.lecture.valide() || e.hachage_fini)) {
    // Read back later from the file, still warm in the page cache.
    e.ecrits += taille;
    e.pour_hachage.notify_one();
    return true;
  }
  e.pour_ecriture.wait(verrou, [&] { return !e.libres.empty() || e.hachage_fini; });
  if (e.echec) return false;
  if (e.libres.empty()) {
    e.ecrits += taille;
    return true;
  }
  e.pleins.push_back({e.ecrits, e.courant, taille});
  e.courant = e.libres.back();
  e.libres.pop_back();
  e.ecrits += taille;
  e.pour_hachage.notify_one();
  return true;
}

std::expected<std::string, std::string> EmpreinteAuFil::terminer() {
  Etat& e = *etat_;
  e.arreter(std::numeric_limits<std::uint64_t>::max());
  // Closed before the caller renames the file.
  e.lecture.fermer();
  if (e.echec) return std::unexpected(*e.echec);
  return texte_empreinte(e.contexte.get());
}

std::optional<EmpreinteSuspendue> EmpreinteAuFil::suspendre() {
  Etat& e = *etat_;
  e.arreter(RETARD_SUSPENSION);
  e.lecture.fermer();
  if (e.echec || !e.fidele || e.arret || e.haches != e.ecrits) return std::nullopt;
  EmpreinteSuspendue suspendue;
  suspendue.contexte_.reset(EVP_MD_CTX_new());
  if (!suspendue.contexte_ || EVP_MD_CTX_copy_ex(suspendue.contexte_.get(), e.contexte.get()) != 1) return std::nullopt;
  suspendue.octets_ = e.haches;
  return suspendue;
}

bool EmpreinteAuFil::fidele() const { return etat_->fidele; }

std::expected<void, std::string> ecrire_marque(const std::filesystem::path& chemin, std::string_view empreinte) {
  // Whole or absent after a power loss: an empty marker would disown a good file.
  std::filesystem::path temporaire = chemin;
  temporaire += ".tmp";
  if (auto ecrite = remplacer_fichier(chemin, temporaire, empreinte); !ecrite)
    return std::unexpected("Marque non écrite : " + ecrite.error().detail);
  return {};
}

}  // namespace zelto
