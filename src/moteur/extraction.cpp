#include "moteur/extraction.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "commun/systeme.hpp"

namespace zelto {

namespace {

using Composants = std::vector<std::string_view>;

constexpr std::string_view CHEMIN_DANGEREUX = "L’archive contient un chemin dangereux : {}";
constexpr std::string_view TYPE_REFUSE =
    "L’archive contient une entrée qui n’est ni un fichier, ni un dossier, ni un lien : {}";
constexpr std::string_view TROP_GRANDE = "L’archive dépasse la taille permise une fois décompressée : {}";
constexpr std::string_view RAPPORT_ANORMAL = "L’archive se décompresse de façon anormale : {}";

using Resultat = std::expected<void, std::string>;

Resultat echec(std::string_view modele, std::string_view detail) {
  return std::unexpected(fmt::format(fmt::runtime(modele), detail));
}

// Components as paths are compared here: "/" first for an absolute path; empty
// and "." components do not count, except a leading ".".
Composants composants(std::string_view chemin) {
  Composants liste;
  if (!chemin.empty() && chemin.front() == '/') liste.push_back("/");
  bool premier = true;
  std::size_t i = 0;
  while (i <= chemin.size()) {
    std::size_t j = chemin.find('/', i);
    if (j == std::string_view::npos) j = chemin.size();
    const std::string_view c = chemin.substr(i, j - i);
    if (!c.empty()) {
      if (c != "." || (premier && liste.empty())) liste.push_back(c);
      premier = false;
    }
    i = j + 1;
  }
  return liste;
}

bool commence_par(const Composants& chemin, const Composants& debut) {
  return chemin.size() >= debut.size() && std::equal(debut.begin(), debut.end(), chemin.begin());
}

std::filesystem::path sous(const std::filesystem::path& cible, const Composants& reste) {
  std::filesystem::path chemin = cible;
  for (const auto c : reste) chemin /= std::string(c);
  return chemin;
}

bool hors_de(const std::filesystem::path& destination, const std::filesystem::path& cible) {
  return !commence_par(composants(destination.native()), composants(cible.native()));
}

// An existing folder on the way from `cible` to the entry (the entry itself
// excluded) that is a symbolic link: writing there would go through it.
bool passe_par_un_lien(const std::filesystem::path& cible, const Composants& reste) {
  std::filesystem::path chemin = cible;
  for (std::size_t k = 0; k + 1 < reste.size(); ++k) {
    chemin /= std::string(reste[k]);
    struct stat etat;
    if (::lstat(chemin.c_str(), &etat) != 0) return false;  // nothing exists below
    if (S_ISLNK(etat.st_mode)) return true;
  }
  return false;
}

bool est_un_lien(const std::filesystem::path& chemin) {
  struct stat etat;
  return ::lstat(chemin.c_str(), &etat) == 0 && S_ISLNK(etat.st_mode);
}

std::string relatif(const Composants& reste) {
  std::string texte;
  for (const auto c : reste) {
    if (!texte.empty()) texte += '/';
    texte += c;
  }
  return texte;
}

// What follows the prefix, "." components left out.
Composants apres_prefixe(const Composants& parties, const Composants& prefixe) {
  Composants reste;
  for (auto it = parties.begin() + static_cast<std::ptrdiff_t>(prefixe.size()); it != parties.end(); ++it)
    if (*it != ".") reste.push_back(*it);
  return reste;
}

// The kernel gives up after this many links in one lookup.
constexpr int LIENS_SUIVIS_MAX = 40;

// Walks `chemin`, relative to `racine`, over what is on disk, following every
// symbolic link as the kernel would: true when the walk stays inside. An
// absolute link target, a ".." above the root or more links than the kernel
// follows counts as leaving. Past a component that is missing or not a folder
// the walk goes on by the text alone, which is stricter than the kernel (it
// would stop there); a later entry that puts something there is checked again
// (`LiensPoses`). `vus` receives every path the walk stood on, on disk or not.
bool reste_dedans(const std::filesystem::path& racine, std::string_view chemin,
                  std::vector<std::string>* vus = nullptr) {
  if (chemin.starts_with('/')) return false;
  std::deque<std::string> a_suivre;
  auto devant = [&a_suivre](std::string_view texte) {
    std::vector<std::string> parties;
    std::size_t i = 0;
    while (i <= texte.size()) {
      std::size_t j = texte.find('/', i);
      if (j == std::string_view::npos) j = texte.size();
      if (j > i) parties.emplace_back(texte.substr(i, j - i));
      i = j + 1;
    }
    a_suivre.insert(a_suivre.begin(), parties.begin(), parties.end());
  };
  devant(chemin);
  std::vector<std::string> pile;  // where the walk stands, below the root
  std::size_t reels = 0;          // how many of them are folders on disk
  int liens = 0;
  const auto noter = [&pile, vus](const std::string& c) {
    if (vus == nullptr) return;
    std::string ici;
    for (const auto& p : pile) ici += p + '/';
    vus->push_back(ici + c);
  };
  while (!a_suivre.empty()) {
    const std::string c = std::move(a_suivre.front());
    a_suivre.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (pile.empty()) return false;
      pile.pop_back();
      reels = std::min(reels, pile.size());
      continue;
    }
    noter(c);
    if (reels < pile.size()) {
      pile.push_back(c);
      continue;
    }
    std::filesystem::path ici = racine;
    for (const auto& p : pile) ici /= p;
    ici /= c;
    struct stat etat;
    const bool existe = ::lstat(ici.c_str(), &etat) == 0;
    if (existe && S_ISLNK(etat.st_mode)) {
      if (++liens > LIENS_SUIVIS_MAX) return false;
      std::string vers(PATH_MAX, '\0');
      const ssize_t n = ::readlink(ici.c_str(), vers.data(), vers.size());
      if (n < 0 || static_cast<std::size_t>(n) >= vers.size()) return false;
      vers.resize(static_cast<std::size_t>(n));
      if (vers.starts_with('/')) return false;
      devant(vers);  // read from the link's own folder, where the walk stands
      continue;
    }
    pile.push_back(c);
    if (existe && S_ISDIR(etat.st_mode)) reels = pile.size();
  }
  return true;
}

// A link to be made at `reste` with the target `vers`, read from its folder.
bool lien_reste_dedans(const std::filesystem::path& racine, const Composants& reste, std::string_view vers) {
  if (vers.starts_with('/')) return false;
  const std::string dossier = relatif(Composants(reste.begin(), reste.end() - 1));
  return reste_dedans(racine, dossier.empty() ? std::string(vers) : dossier + "/" + std::string(vers));
}

// The links this extraction has made. Making or replacing an entry can change
// where an earlier link leads (`l -> d/..` once `d` becomes a link); only a
// link appearing or disappearing at a path can, so only the links whose walk
// went through that path are walked again: each entry costs the links it
// touches, not all of them. One that now leads outside is removed.
class LiensPoses {
 public:
  explicit LiensPoses(const std::filesystem::path& racine) : racine_(racine) {}

  // Called once the entry is written at `reste`; `lien_avant` tells whether a
  // link stood there before it (a hard link to a link is a link too).
  Resultat apres_entree(const Composants& reste, std::string_view chemin_entree, bool lien_avant) {
    const std::string chemin = relatif(reste);
    const bool lien_apres = est_un_lien(sous(racine_, reste));
    if (!lien_avant && !lien_apres) return {};
    std::unordered_set<std::string> a_revoir;
    if (auto trouve = passages_.find(chemin); trouve != passages_.end()) {
      a_revoir = std::move(trouve->second);
      passages_.erase(trouve);
    }
    if (lien_apres) a_revoir.insert(chemin);
    bool sortant = false;
    for (const auto& lien : a_revoir)
      if (!revoir(lien)) sortant = true;
    if (sortant) return echec(CHEMIN_DANGEREUX, chemin_entree);
    return {};
  }

 private:
  bool revoir(const std::string& lien) {
    if (!est_un_lien(racine_ / lien)) return true;  // a file or a folder took its place
    std::vector<std::string> vus;
    if (!reste_dedans(racine_, lien, &vus)) {
      ::unlink((racine_ / lien).c_str());
      return false;
    }
    for (auto& vu : vus) passages_[std::move(vu)].insert(lien);
    return true;
  }

  std::filesystem::path racine_;
  // For each path a walk stood on, the links whose walk it was.
  std::unordered_map<std::string, std::unordered_set<std::string>> passages_;
};

std::string texte_archive(archive* a) {
  const char* texte = archive_error_string(a);
  if (texte != nullptr && *texte != '\0') return texte;
  if (archive_errno(a) != 0) return description_erreur(archive_errno(a));
  return "unknown error";
}

struct Lecteur {
  archive* a = archive_read_new();
  ~Lecteur() { archive_read_free(a); }
};

struct Ecrivain {
  archive* a = archive_write_disk_new();
  ~Ecrivain() { archive_write_free(a); }
};

std::optional<std::string> chemin_entree(archive_entry* entree) {
  if (const char* p = archive_entry_pathname(entree)) return std::string(p);
  if (const char* p = archive_entry_pathname_utf8(entree)) return std::string(p);
  return std::nullopt;
}

// ---- gzip-compressed tar ----

Resultat extraire_tar(int fd, const std::filesystem::path& cible, const Composants& prefixe,
                      const LimitesExtraction& limites) {
  Lecteur lecteur;
  // Forcing the gzip filter would read a stream without a gzip header as an
  // empty archive: let it bid, and require that it won.
  archive_read_support_filter_gzip(lecteur.a);
  archive_read_support_format_tar(lecteur.a);
  if (archive_read_open_fd(lecteur.a, fd, 64 * 1024) != ARCHIVE_OK)
    return echec("Entrée illisible : {}", texte_archive(lecteur.a));
  if (archive_filter_code(lecteur.a, 0) != ARCHIVE_FILTER_GZIP)
    return echec("Entrée illisible : {}", "not gzip-compressed data");

  Ecrivain ecrivain;
  LiensPoses liens(cible);
  std::uint64_t ecrits = 0;  // sparse holes included: a file's size is what it may cost
  // Paths handed over are absolute below the canonical target, so the
  // absolute-path guard cannot apply; the others back up our own checks.
  archive_write_disk_set_options(ecrivain.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  for (;;) {
    archive_entry* entree = nullptr;
    const int r = archive_read_next_header(lecteur.a, &entree);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return echec("Entrée illisible : {}", texte_archive(lecteur.a));
    const auto chemin = chemin_entree(entree);
    if (!chemin) return echec("Entrée illisible : {}", "entry without a path");

    const Composants parties = composants(*chemin);
    const bool absolu = !chemin->empty() && chemin->front() == '/';
    if (absolu || std::find(parties.begin(), parties.end(), "..") != parties.end())
      return echec(CHEMIN_DANGEREUX, *chemin);
    if (!commence_par(parties, prefixe) || parties.size() == prefixe.size()) continue;

    const Composants reste = apres_prefixe(parties, prefixe);
    const auto type = archive_entry_filetype(entree);
    const char* lien_dur = archive_entry_hardlink(entree);
    // A leading "." names the folder itself (with an empty prefix): there is
    // nothing to make for a folder entry, and nothing may take its place.
    if (reste.empty()) {
      if (type == AE_IFDIR && lien_dur == nullptr) continue;
      return echec(CHEMIN_DANGEREUX, *chemin);
    }
    const std::filesystem::path destination = sous(cible, reste);
    if (hors_de(destination, cible)) return echec("Chemin hors du répertoire cible : {}", *chemin);

    // Device nodes, pipes and sockets have no place in an engine folder.
    if (lien_dur == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return echec(TYPE_REFUSE, *chemin);
    if (archive_entry_size(entree) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entree)) > limites.octets_max - ecrits)
      return echec(TROP_GRANDE, *chemin);

    if (passe_par_un_lien(cible, reste)) return echec(CHEMIN_DANGEREUX, *chemin);
    if (type == AE_IFLNK && lien_dur == nullptr) {
      const char* vers = archive_entry_symlink(entree);
      if (vers == nullptr || !lien_reste_dedans(cible, reste, vers)) return echec(CHEMIN_DANGEREUX, *chemin);
    }
    std::string destination_lien;
    if (lien_dur != nullptr) {
      // The link names another entry of the archive: it must be one of ours.
      const std::string_view vers(lien_dur);
      const Composants parties_vers = composants(vers);
      if ((!vers.empty() && vers.front() == '/') ||
          std::find(parties_vers.begin(), parties_vers.end(), "..") != parties_vers.end() ||
          !commence_par(parties_vers, prefixe))
        return echec(CHEMIN_DANGEREUX, *chemin);
      const Composants reste_vers = apres_prefixe(parties_vers, prefixe);
      if (reste_vers.empty() || passe_par_un_lien(cible, reste_vers)) return echec(CHEMIN_DANGEREUX, *chemin);
      destination_lien = sous(cible, reste_vers).native();
    }

    if (auto cree = creer_dossiers(destination.parent_path()); !cree)
      return echec("Répertoire non créé : {}", cree.error());

    archive_entry_set_pathname(entree, destination.c_str());
    if (!destination_lien.empty()) archive_entry_set_hardlink(entree, destination_lien.c_str());
    // A folder its owner cannot open or write would block the next removal.
    archive_entry_set_perm(entree, (archive_entry_perm(entree) & 0777) | (type == AE_IFDIR ? 0700 : 0));
    const bool lien_avant = est_un_lien(destination);
    if (archive_write_header(ecrivain.a, entree) < ARCHIVE_WARN)
      return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
    if (archive_entry_size(entree) > 0) {
      std::uint64_t fin_entree = 0;
      for (;;) {
        const void* bloc = nullptr;
        std::size_t taille = 0;
        la_int64_t position = 0;
        const int lu = archive_read_data_block(lecteur.a, &bloc, &taille, &position);
        if (lu == ARCHIVE_EOF) break;
        if (lu != ARCHIVE_OK) return echec("Extraction interrompue : {}", texte_archive(lecteur.a));
        // Counted before the block is written, so the limit is never passed.
        const std::uint64_t fin = static_cast<std::uint64_t>(position) + taille;
        if (fin > fin_entree) {
          if (fin - fin_entree > limites.octets_max - ecrits) return echec(TROP_GRANDE, *chemin);
          ecrits += fin - fin_entree;
          fin_entree = fin;
        }
        // A tar has no compressed size per entry: the stream read so far stands for it.
        const auto compresses = static_cast<std::uint64_t>(archive_filter_bytes(lecteur.a, -1));
        if (ecrits > limites.franchise && ecrits / limites.rapport_max > compresses)
          return echec(RAPPORT_ANORMAL, *chemin);
        if (archive_write_data_block(ecrivain.a, bloc, taille, position) < ARCHIVE_WARN)
          return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
      }
    }
    if (archive_write_finish_entry(ecrivain.a) < ARCHIVE_WARN)
      return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
    if (auto verifies = liens.apres_entree(reste, *chemin, lien_avant); !verifies) return verifies;
  }
  // Folder permissions and times are set last, once their contents are in.
  if (archive_write_close(ecrivain.a) < ARCHIVE_WARN)
    return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
  return {};
}

// ---- zip ----

// One central-directory record: the one truth about its entry. The local
// header is only checked against it and stepped over; name, type, sizes, CRC
// and content all come from here. The stored name is read as it is (libarchive
// would cut it at a NUL, or convert it).
struct FicheZip {
  std::string nom;
  std::uint16_t auteur = 0;  // "version made by": its high byte names the system
  std::uint16_t drapeaux = 0;
  std::uint16_t methode = 0;
  std::uint32_t crc = 0;
  std::uint64_t taille_compressee = 0;
  std::uint64_t taille = 0;
  std::uint32_t attributs = 0;  // external: a Unix mode in the high half
  std::uint64_t position = 0;   // of the local header
  std::uint64_t donnees = 0;    // where the compressed content begins
};

enum class GenreZip { Fichier, Dossier, Lien, Autre };

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

bool lire_a(int fd, std::uint64_t position, void* tampon, std::size_t taille) {
  std::size_t lus = 0;
  while (lus < taille) {
    const ssize_t n = ::pread(fd, static_cast<char*>(tampon) + lus, taille - lus, static_cast<off_t>(position + lus));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    lus += static_cast<std::size_t>(n);
  }
  return true;
}

bool nom_de_dossier(const std::string& nom) { return !nom.empty() && (nom.back() == '/' || nom.back() == '\\'); }

// A name ending in "/" is a folder, which holds no content; another name is
// what its Unix mode says, never a folder (it would be written as a file).
std::expected<GenreZip, std::string> genre_zip(const FicheZip& fiche) {
  constexpr std::uint16_t UNIX = 3;
  const std::uint32_t type = (fiche.auteur >> 8) == UNIX ? (fiche.attributs >> 16) & 0170000 : 0;
  if (type != 0 && type != 0100000 && type != 0040000 && type != 0120000) return GenreZip::Autre;
  if (nom_de_dossier(fiche.nom)) {
    // Some writers deflate a folder's nothing into two bytes: only the size counts.
    if (fiche.taille != 0) return std::unexpected(fmt::format("the folder entry {} has content", fiche.nom));
    return GenreZip::Dossier;
  }
  if (type == 0040000) return std::unexpected(fmt::format("the folder entry {} is named like a file", fiche.nom));
  return type == 0120000 ? GenreZip::Lien : GenreZip::Fichier;
}

// The zip64 field holds, in order, only the sizes and offset that overflowed.
void lire_zip64(const unsigned char* extra, std::size_t long_extra, FicheZip& fiche) {
  constexpr std::uint32_t DEBORDE = 0xFFFFFFFFu;
  for (std::size_t q = 0; q + 4 <= long_extra;) {
    const std::uint16_t id = u16(extra + q), longueur = u16(extra + q + 2);
    if (q + 4 + longueur > long_extra) break;
    if (id == 0x0001) {
      std::size_t champ = q + 4;
      const std::size_t fin = q + 4 + longueur;
      for (std::uint64_t* valeur : {&fiche.taille, &fiche.taille_compressee, &fiche.position}) {
        if (*valeur != DEBORDE) continue;
        if (champ + 8 > fin) break;
        *valeur = u64(extra + champ);
        champ += 8;
      }
    }
    q += 4 + longueur;
  }
}

// Every record's local header must name the same entry with the same method,
// CRC and sizes, or another reader would see another archive.
std::expected<void, std::string> verifier_entete_local(int fd, FicheZip& fiche, std::uint64_t debut_repertoire) {
  const auto desaccord = [&fiche] {
    return std::unexpected(
        fmt::format("the local header of {} does not match its central directory record", fiche.nom));
  };
  unsigned char l[30];
  if (fiche.position > debut_repertoire || !lire_a(fd, fiche.position, l, sizeof l) || u32(l) != 0x04034b50)
    return desaccord();
  const std::size_t long_nom = u16(l + 26), long_extra = u16(l + 28);
  std::string nom(long_nom, '\0');
  if (!lire_a(fd, fiche.position + 30, nom.data(), nom.size())) return desaccord();
  const std::uint16_t drapeaux = u16(l + 6);
  if (nom != fiche.nom || u16(l + 8) != fiche.methode || (drapeaux & 1u) != (fiche.drapeaux & 1u)) return desaccord();
  // With a data descriptor the local CRC and sizes are zero, left for later.
  if ((drapeaux & 8u) == 0) {
    const auto egal = [](std::uint32_t local, std::uint64_t central) {
      return local == central || local == 0xFFFFFFFFu;
    };
    if (u32(l + 14) != fiche.crc || !egal(u32(l + 18), fiche.taille_compressee) || !egal(u32(l + 22), fiche.taille))
      return desaccord();
  }
  fiche.donnees = fiche.position + 30 + long_nom + long_extra;
  if (fiche.donnees > debut_repertoire || fiche.taille_compressee > debut_repertoire - fiche.donnees)
    return std::unexpected(fmt::format("the content of {} runs into the central directory", fiche.nom));
  return {};
}

std::expected<std::vector<FicheZip>, std::string> lire_repertoire_zip(int fd) {
  struct stat etat;
  if (::fstat(fd, &etat) != 0) return std::unexpected(description_erreur(errno));
  const auto taille = static_cast<std::uint64_t>(etat.st_size);
  const std::uint64_t queue = std::min<std::uint64_t>(taille, 22 + 65535);
  std::vector<unsigned char> fin(queue);
  if (queue < 22 || !lire_a(fd, taille - queue, fin.data(), fin.size()))
    return std::unexpected(std::string("not a zip archive: end of central directory not found"));
  // Readers differ in which end record they take when there are several, or
  // when a comment length does not match the file: only the plain form, read
  // the same way by all of them, is accepted.
  std::optional<std::size_t> eocd;
  for (std::size_t i = 0; i + 22 <= queue; ++i) {
    if (u32(&fin[i]) != 0x06054b50) continue;
    if (eocd) return std::unexpected(std::string("more than one end of central directory record"));
    eocd = i;
  }
  if (!eocd) return std::unexpected(std::string("not a zip archive: end of central directory not found"));
  if (*eocd + 22 + u16(&fin[*eocd + 20]) != queue)
    return std::unexpected(std::string("the end of central directory comment does not end with the file"));
  const unsigned char* e = &fin[*eocd];
  std::uint64_t nombre = u16(e + 10);
  std::uint64_t taille_repertoire = u32(e + 12);
  std::uint64_t debut_repertoire = u32(e + 16);
  std::uint64_t fin_repertoire = taille - queue + *eocd;
  if (fin_repertoire >= 20) {
    unsigned char localisateur[20];
    if (lire_a(fd, fin_repertoire - 20, localisateur, sizeof localisateur) && u32(localisateur) == 0x07064b50) {
      unsigned char eocd64[56];
      fin_repertoire = u64(localisateur + 8);
      if (!lire_a(fd, fin_repertoire, eocd64, sizeof eocd64) || u32(eocd64) != 0x06064b50)
        return std::unexpected(std::string("damaged zip64 end of central directory"));
      nombre = u64(eocd64 + 32);
      taille_repertoire = u64(eocd64 + 40);
      debut_repertoire = u64(eocd64 + 48);
    }
  }
  // Readers that find the directory from its offset and readers that find it
  // from its size, back from the end record, must find the same one.
  if (debut_repertoire > fin_repertoire || taille_repertoire != fin_repertoire - debut_repertoire)
    return std::unexpected(std::string("the central directory does not end where the end record begins"));
  if (taille_repertoire > 256u * 1024 * 1024 || nombre > taille_repertoire / 46)
    return std::unexpected(std::string("damaged central directory"));
  std::vector<unsigned char> repertoire(taille_repertoire);
  if (!lire_a(fd, debut_repertoire, repertoire.data(), repertoire.size()))
    return std::unexpected(std::string("truncated central directory"));

  std::vector<FicheZip> fiches;
  std::size_t p = 0;
  for (std::uint64_t k = 0; k < nombre; ++k) {
    if (p + 46 > repertoire.size() || u32(&repertoire[p]) != 0x02014b50)
      return std::unexpected(std::string("damaged central directory"));
    const unsigned char* r = &repertoire[p];
    const std::size_t long_nom = u16(r + 28), long_extra = u16(r + 30), long_commentaire = u16(r + 32);
    if (p + 46 + long_nom + long_extra + long_commentaire > repertoire.size())
      return std::unexpected(std::string("damaged central directory"));
    FicheZip fiche;
    fiche.auteur = u16(r + 4);
    fiche.drapeaux = u16(r + 8);
    fiche.methode = u16(r + 10);
    fiche.crc = u32(r + 16);
    fiche.taille_compressee = u32(r + 20);
    fiche.taille = u32(r + 24);
    fiche.attributs = u32(r + 38);
    fiche.position = u32(r + 42);
    fiche.nom.assign(reinterpret_cast<const char*>(r + 46), long_nom);
    lire_zip64(r + 46 + long_nom, long_extra, fiche);
    if (auto genre = genre_zip(fiche); !genre) return std::unexpected(genre.error());
    if (auto verifiee = verifier_entete_local(fd, fiche, debut_repertoire); !verifiee)
      return std::unexpected(verifiee.error());
    fiches.push_back(std::move(fiche));
    p += 46 + long_nom + long_extra + long_commentaire;
  }
  if (p != repertoire.size()) return std::unexpected(std::string("damaged central directory"));
  // Two names on one local header would give two entries one content.
  std::vector<std::uint64_t> positions;
  positions.reserve(fiches.size());
  for (const auto& fiche : fiches) positions.push_back(fiche.position);
  std::ranges::sort(positions);
  if (std::ranges::adjacent_find(positions) != positions.end())
    return std::unexpected(std::string("two entries share one local header"));
  return fiches;
}

// The stored name, "/" and "." dropped and each ".." taking off the component
// before it; nullopt for a NUL or a ".." that climbs above the top.
std::optional<std::vector<std::string>> normaliser_nom_zip(const std::string& nom) {
  if (nom.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> pile;
  std::size_t i = 0;
  while (i <= nom.size()) {
    std::size_t j = nom.find('/', i);
    if (j == std::string::npos) j = nom.size();
    const std::string c = nom.substr(i, j - i);
    if (c == "..") {
      if (pile.empty()) return std::nullopt;
      pile.pop_back();
    } else if (!c.empty() && c != ".") {
      pile.push_back(c);
    }
    i = j + 1;
  }
  return pile;
}

// Like a file of the archive, a link replaces a file already there.
Resultat poser_lien(const char* vers, const std::filesystem::path& destination) {
  struct stat etat;
  if (::lstat(destination.c_str(), &etat) == 0 && S_ISREG(etat.st_mode) && ::unlink(destination.c_str()) != 0)
    return echec("Écriture impossible : {}", description_erreur(errno));
  if (::symlink(vers, destination.c_str()) != 0) return echec("Écriture impossible : {}", description_erreur(errno));
  return {};
}

// Decompresses the record's content, from the local header's end and no
// further than its compressed size, handing it to `ecrire` block by block. It
// may not yield more than the record's size (so what is written stays within
// the limits checked beforehand), and must yield exactly that size and CRC.
template <class Ecrire>
Resultat lire_contenu(int fd, const FicheZip& fiche, Ecrire&& ecrire) {
  const auto interrompue = [&fiche](std::string_view cause) {
    return echec("Extraction interrompue : {}", fmt::format("{}: {}", fiche.nom, cause));
  };
  std::vector<unsigned char> entree(64 * 1024), sortie(256 * 1024);
  std::uint64_t lus = 0, produits = 0;
  uLong crc = ::crc32(0, nullptr, 0);
  const auto livrer = [&](const unsigned char* bloc, std::size_t taille) -> Resultat {
    if (taille > fiche.taille - produits) return interrompue("content longer than its directory record");
    produits += taille;
    crc = ::crc32(crc, bloc, static_cast<uInt>(taille));
    return ecrire(reinterpret_cast<const char*>(bloc), taille);
  };
  const auto remplir = [&](std::size_t& disponibles) -> Resultat {
    disponibles = static_cast<std::size_t>(std::min<std::uint64_t>(entree.size(), fiche.taille_compressee - lus));
    errno = 0;
    if (!lire_a(fd, fiche.donnees + lus, entree.data(), disponibles))
      return interrompue(errno != 0 ? description_erreur(errno) : "unexpected end of file");
    lus += disponibles;
    return {};
  };

  if (fiche.methode == 0) {
    while (lus < fiche.taille_compressee) {
      std::size_t n = 0;
      if (auto lu = remplir(n); !lu) return lu;
      if (auto livre = livrer(entree.data(), n); !livre) return livre;
    }
  } else {
    z_stream z{};
    if (::inflateInit2(&z, -MAX_WBITS) != Z_OK) return interrompue("cannot start the decompressor");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> fin(&z, ::inflateEnd);
    for (int etat = Z_OK; etat != Z_STREAM_END;) {
      if (z.avail_in == 0) {
        if (lus == fiche.taille_compressee) return interrompue("compressed data cut short");
        std::size_t n = 0;
        if (auto lu = remplir(n); !lu) return lu;
        z.next_in = entree.data();
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = sortie.data();
      z.avail_out = static_cast<uInt>(sortie.size());
      etat = ::inflate(&z, Z_NO_FLUSH);
      if (etat != Z_OK && etat != Z_STREAM_END && etat != Z_BUF_ERROR)
        return interrompue(z.msg != nullptr ? z.msg : "damaged compressed data");
      if (auto livre = livrer(sortie.data(), sortie.size() - z.avail_out); !livre) return livre;
    }
  }
  if (produits != fiche.taille) return interrompue("content shorter than its directory record");
  if (crc != fiche.crc) return interrompue("CRC-32 mismatch");
  return {};
}

// Before anything is written: what the entries under the prefix may cost, and
// whether each can be read at all. Entries whose contents overlap stay within
// their own ratio, so the archive as a whole has one too.
Resultat verifier_entrees_zip(const std::vector<FicheZip>& fiches, std::uint64_t taille_archive,
                              const Composants& prefixe, const LimitesExtraction& limites) {
  std::uint64_t total = 0;
  for (const FicheZip& fiche : fiches) {
    if (fiche.drapeaux & 1u) return echec("Entrée illisible : {}", "encrypted entry");
    if (fiche.methode != 0 && fiche.methode != 8)
      return echec("Entrée illisible : {}", fmt::format("unsupported compression method {}", fiche.methode));
    const auto normalise = normaliser_nom_zip(fiche.nom);
    if (!normalise || !commence_par(Composants(normalise->begin(), normalise->end()), prefixe)) continue;
    const GenreZip genre = *genre_zip(fiche);
    if (genre == GenreZip::Autre) return echec(TYPE_REFUSE, fiche.nom);
    if (genre == GenreZip::Dossier) continue;
    if (fiche.methode == 0 && fiche.taille != fiche.taille_compressee)
      return echec("Entrée illisible : {}", fmt::format("stored entry {} with two sizes", fiche.nom));
    if (fiche.taille > limites.franchise && fiche.taille / limites.rapport_max > fiche.taille_compressee)
      return echec(RAPPORT_ANORMAL, fiche.nom);
    if (fiche.taille > limites.octets_max - total) return echec(TROP_GRANDE, fiche.nom);
    total += fiche.taille;
    if (total > limites.franchise && total / limites.rapport_max > taille_archive)
      return echec(RAPPORT_ANORMAL, fiche.nom);
  }
  return {};
}

Resultat extraire_zip(int fd, const std::vector<FicheZip>& fiches, const std::filesystem::path& cible,
                      const Composants& prefixe, const LimitesExtraction& limites) {
  struct stat etat;
  if (::fstat(fd, &etat) != 0) return echec("Archive illisible : {}", description_erreur(errno));
  if (auto verifiees = verifier_entrees_zip(fiches, static_cast<std::uint64_t>(etat.st_size), prefixe, limites);
      !verifiees)
    return verifiees;
  LiensPoses liens(cible);
  for (const FicheZip& fiche : fiches) {
    const auto normalise = normaliser_nom_zip(fiche.nom);
    if (!normalise) return echec(CHEMIN_DANGEREUX, fiche.nom);
    const Composants parties(normalise->begin(), normalise->end());
    if (!commence_par(parties, prefixe)) continue;
    const GenreZip genre = *genre_zip(fiche);
    if (genre == GenreZip::Dossier) continue;

    const Composants reste(parties.begin() + static_cast<std::ptrdiff_t>(prefixe.size()), parties.end());
    const std::filesystem::path destination = sous(cible, reste);
    if (hors_de(destination, cible)) return echec("Chemin hors du répertoire cible : {}", fiche.nom);
    if (passe_par_un_lien(cible, reste) || est_un_lien(destination)) return echec(CHEMIN_DANGEREUX, fiche.nom);

    if (genre == GenreZip::Lien) {
      // The target is the content; the kernel takes no longer one.
      if (reste.empty() || fiche.taille >= PATH_MAX) return echec(CHEMIN_DANGEREUX, fiche.nom);
      std::string vers;
      auto lu = lire_contenu(fd, fiche, [&vers](const char* bloc, std::size_t taille) -> Resultat {
        vers.append(bloc, taille);
        return {};
      });
      if (!lu) return lu;
      if (vers.empty() || vers.find('\0') != std::string::npos || !lien_reste_dedans(cible, reste, vers))
        return echec(CHEMIN_DANGEREUX, fiche.nom);
      if (auto cree = creer_dossiers(destination.parent_path()); !cree)
        return echec("Répertoire non créé : {}", cree.error());
      if (auto fait = poser_lien(vers.c_str(), destination); !fait) return fait;
      if (auto verifies = liens.apres_entree(reste, fiche.nom, false); !verifies) return verifies;
      continue;
    }

    if (auto cree = creer_dossiers(destination.parent_path()); !cree)
      return echec("Répertoire non créé : {}", cree.error());
    Descripteur sortie{::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (!sortie.valide()) return echec("Écriture impossible : {}", description_erreur(errno));
    auto copie = lire_contenu(fd, fiche, [&sortie](const char* bloc, std::size_t taille) -> Resultat {
      if (auto ecrit = ecrire_tout(sortie.get(), bloc, taille); !ecrit)
        return echec("Extraction interrompue : {}", description_erreur(ecrit.error()));
      return {};
    });
    if (!copie) return copie;
    if (sortie.fermer() != 0) return echec("Extraction interrompue : {}", description_erreur(errno));
  }
  return {};
}

// The target's contents go, never through a link: it holds only what this
// extraction wrote (or the folder's leftovers, which no engine needs).
void vider(const std::filesystem::path& racine) {
  std::error_code erreur;
  for (auto it = std::filesystem::directory_iterator(racine, erreur);
       !erreur && it != std::filesystem::directory_iterator(); it.increment(erreur)) {
    std::error_code ignoree;
    std::filesystem::remove_all(it->path(), ignoree);
  }
}

}  // namespace

std::expected<void, std::string> extraire_archive_moteur(const std::filesystem::path& archive,
                                                         const std::filesystem::path& cible, const FicheMoteur& fiche,
                                                         const LimitesExtraction& limites) {
  const TypeArchive genre = type_archive(fiche);
  Descripteur fichier{::open(archive.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fichier.valide()) return echec("Archive illisible : {}", description_erreur(errno));

  std::vector<FicheZip> fiches;
  if (genre == TypeArchive::Zip) {
    auto repertoire = lire_repertoire_zip(fichier.get());
    if (!repertoire) return echec("Archive invalide : {}", repertoire.error());
    fiches = std::move(*repertoire);
  }

  char canonique[PATH_MAX];
  if (::realpath(cible.c_str(), canonique) == nullptr)
    return echec("Répertoire cible introuvable : {}", description_erreur(errno));
  const std::filesystem::path racine(canonique);
  const Composants composants_prefixe = composants(fiche.prefixe);

  auto extraite = genre == TypeArchive::TarGz
                      ? extraire_tar(fichier.get(), racine, composants_prefixe, limites)
                      : extraire_zip(fichier.get(), fiches, racine, composants_prefixe, limites);
  if (!extraite) vider(racine);
  return extraite;
}

}  // namespace zelto
