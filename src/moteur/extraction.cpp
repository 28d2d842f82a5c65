#include "moteur/extraction.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "commun/systeme.hpp"

namespace zelto {

namespace {

using Composants = std::vector<std::string_view>;

constexpr std::string_view CHEMIN_DANGEREUX = "L’archive contient un chemin dangereux : {}";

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
// (`LiensPoses`).
bool reste_dedans(const std::filesystem::path& racine, std::string_view chemin) {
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
// where an earlier link leads (`l -> d/..` once `d` becomes a link), so every
// one is walked again after each entry; one that now leads outside is removed.
class LiensPoses {
 public:
  explicit LiensPoses(const std::filesystem::path& racine) : racine_(racine) {}

  // Notes the destination when the entry left a symbolic link there (a hard
  // link to a link is one too), then checks every link made so far.
  Resultat apres_entree(const Composants& reste, std::string_view chemin_entree) {
    struct stat etat;
    const std::string chemin = relatif(reste);
    if (::lstat(sous(racine_, reste).c_str(), &etat) == 0 && S_ISLNK(etat.st_mode) &&
        std::find(liens_.begin(), liens_.end(), chemin) == liens_.end())
      liens_.push_back(chemin);
    bool sortant = false;
    for (auto it = liens_.begin(); it != liens_.end();) {
      if (reste_dedans(racine_, *it)) {
        ++it;
        continue;
      }
      ::unlink((racine_ / *it).c_str());
      it = liens_.erase(it);
      sortant = true;
    }
    if (sortant) return echec(CHEMIN_DANGEREUX, chemin_entree);
    return {};
  }

 private:
  std::filesystem::path racine_;
  std::vector<std::string> liens_;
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

Resultat extraire_tar(int fd, const std::filesystem::path& cible, const Composants& prefixe) {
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
    if (lien_dur == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;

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
    archive_entry_set_perm(entree, archive_entry_perm(entree) & 0777);
    if (archive_write_header(ecrivain.a, entree) < ARCHIVE_WARN)
      return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
    if (archive_entry_size(entree) > 0) {
      for (;;) {
        const void* bloc = nullptr;
        std::size_t taille = 0;
        la_int64_t position = 0;
        const int lu = archive_read_data_block(lecteur.a, &bloc, &taille, &position);
        if (lu == ARCHIVE_EOF) break;
        if (lu != ARCHIVE_OK) return echec("Extraction interrompue : {}", texte_archive(lecteur.a));
        if (archive_write_data_block(ecrivain.a, bloc, taille, position) < ARCHIVE_WARN)
          return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
      }
    }
    if (archive_write_finish_entry(ecrivain.a) < ARCHIVE_WARN)
      return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
    if (auto verifies = liens.apres_entree(reste, *chemin); !verifies) return verifies;
  }
  // Folder permissions and times are set last, once their contents are in.
  if (archive_write_close(ecrivain.a) < ARCHIVE_WARN)
    return echec("Extraction interrompue : {}", texte_archive(ecrivain.a));
  return {};
}

// ---- zip ----

// What the central directory says of one entry. libarchive gives names cut at
// a NUL and possibly converted, so the stored name is read here.
struct FicheZip {
  std::string nom;
  std::uint16_t drapeaux = 0;
  std::uint16_t methode = 0;
  std::uint64_t position = 0;  // of the local header
};

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

bool lire_a(int fd, std::uint64_t position, unsigned char* tampon, std::size_t taille) {
  std::size_t lus = 0;
  while (lus < taille) {
    const ssize_t n = ::pread(fd, tampon + lus, taille - lus, static_cast<off_t>(position + lus));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    lus += static_cast<std::size_t>(n);
  }
  return true;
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
  const std::uint64_t position_eocd = taille - queue + *eocd;
  if (position_eocd >= 20) {
    unsigned char localisateur[20];
    if (lire_a(fd, position_eocd - 20, localisateur, sizeof localisateur) && u32(localisateur) == 0x07064b50) {
      unsigned char eocd64[56];
      if (!lire_a(fd, u64(localisateur + 8), eocd64, sizeof eocd64) || u32(eocd64) != 0x06064b50)
        return std::unexpected(std::string("damaged zip64 end of central directory"));
      nombre = u64(eocd64 + 32);
      taille_repertoire = u64(eocd64 + 40);
      debut_repertoire = u64(eocd64 + 48);
    }
  }
  if (debut_repertoire > taille || taille_repertoire > taille - debut_repertoire ||
      taille_repertoire > 256u * 1024 * 1024 || nombre > taille_repertoire / 46)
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
    fiche.drapeaux = u16(r + 8);
    fiche.methode = u16(r + 10);
    fiche.position = u32(r + 42);
    fiche.nom.assign(reinterpret_cast<const char*>(r + 46), long_nom);
    if (fiche.position == 0xFFFFFFFFu) {
      // The zip64 field holds, in order, only the sizes and offset that overflowed.
      const unsigned char* extra = r + 46 + long_nom;
      for (std::size_t q = 0; q + 4 <= long_extra;) {
        const std::uint16_t id = u16(extra + q), longueur = u16(extra + q + 2);
        if (q + 4 + longueur > long_extra) break;
        if (id == 0x0001) {
          std::size_t champ = q + 4;
          if (u32(r + 24) == 0xFFFFFFFFu) champ += 8;
          if (u32(r + 20) == 0xFFFFFFFFu) champ += 8;
          if (champ + 8 <= q + 4 + longueur) fiche.position = u64(extra + champ);
        }
        q += 4 + longueur;
      }
    }
    fiches.push_back(std::move(fiche));
    p += 46 + long_nom + long_extra + long_commentaire;
  }
  // libarchive gives one entry per local header: two names on one header
  // would shift every later name onto another entry's content.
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

Resultat extraire_zip(Lecteur& lecteur, std::vector<FicheZip> fiches, const std::filesystem::path& cible,
                      const Composants& prefixe) {
  // libarchive walks the entries in the order of their data in the file.
  std::stable_sort(fiches.begin(), fiches.end(),
                   [](const FicheZip& a, const FicheZip& b) { return a.position < b.position; });
  std::vector<char> tampon(256 * 1024);
  LiensPoses liens(cible);
  for (const FicheZip& fiche : fiches) {
    archive_entry* entree = nullptr;
    const int r = archive_read_next_header(lecteur.a, &entree);
    if (r == ARCHIVE_EOF) return echec("Entrée illisible : {}", "entry missing from the archive");
    if (r < ARCHIVE_WARN) return echec("Entrée illisible : {}", texte_archive(lecteur.a));
    if (fiche.drapeaux & 1u) return echec("Entrée illisible : {}", "encrypted entry");
    if (fiche.methode != 0 && fiche.methode != 8)
      return echec("Entrée illisible : {}", fmt::format("unsupported compression method {}", fiche.methode));

    const auto normalise = normaliser_nom_zip(fiche.nom);
    if (!normalise) return echec(CHEMIN_DANGEREUX, fiche.nom);
    const Composants parties(normalise->begin(), normalise->end());
    if (!commence_par(parties, prefixe)) continue;
    if (!fiche.nom.empty() && (fiche.nom.back() == '/' || fiche.nom.back() == '\\')) continue;

    const Composants reste(parties.begin() + static_cast<std::ptrdiff_t>(prefixe.size()), parties.end());
    const std::filesystem::path destination = sous(cible, reste);
    if (hors_de(destination, cible)) return echec("Chemin hors du répertoire cible : {}", fiche.nom);
    if (passe_par_un_lien(cible, reste) || est_un_lien(destination)) return echec(CHEMIN_DANGEREUX, fiche.nom);

    // A link's target is the entry's content, which the reader has already taken.
    const bool lien = archive_entry_filetype(entree) == AE_IFLNK;
    const char* vers = lien ? archive_entry_symlink(entree) : nullptr;
    if (lien && (vers == nullptr || reste.empty() || !lien_reste_dedans(cible, reste, vers)))
      return echec(CHEMIN_DANGEREUX, fiche.nom);
    if (auto cree = creer_dossiers(destination.parent_path()); !cree)
      return echec("Répertoire non créé : {}", cree.error());
    if (lien) {
      if (auto fait = poser_lien(vers, destination); !fait) return fait;
      if (auto verifies = liens.apres_entree(reste, fiche.nom); !verifies) return verifies;
      continue;
    }

    Descripteur sortie{::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (!sortie.valide()) return echec("Écriture impossible : {}", description_erreur(errno));
    for (;;) {
      const la_ssize_t lus = archive_read_data(lecteur.a, tampon.data(), tampon.size());
      if (lus == 0) break;
      if (lus < 0) return echec("Extraction interrompue : {}", texte_archive(lecteur.a));
      if (auto ecrit = ecrire_tout(sortie.get(), tampon.data(), static_cast<std::size_t>(lus)); !ecrit)
        return echec("Extraction interrompue : {}", description_erreur(ecrit.error()));
    }
    if (sortie.fermer() != 0) return echec("Extraction interrompue : {}", description_erreur(errno));
    if (auto verifies = liens.apres_entree(reste, fiche.nom); !verifies) return verifies;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> extraire_archive_moteur(const std::filesystem::path& archive,
                                                         const std::filesystem::path& cible, const FicheMoteur& fiche) {
  const TypeArchive genre = type_archive(fiche);
  Descripteur fichier{::open(archive.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fichier.valide()) return echec("Archive illisible : {}", description_erreur(errno));

  Lecteur lecteur_zip;
  std::vector<FicheZip> fiches;
  if (genre == TypeArchive::Zip) {
    auto repertoire = lire_repertoire_zip(fichier.get());
    if (!repertoire) return echec("Archive invalide : {}", repertoire.error());
    fiches = std::move(*repertoire);
    archive_read_support_format_zip_seekable(lecteur_zip.a);
    if (archive_read_open_fd(lecteur_zip.a, fichier.get(), 64 * 1024) != ARCHIVE_OK)
      return echec("Archive invalide : {}", texte_archive(lecteur_zip.a));
  }

  char canonique[PATH_MAX];
  if (::realpath(cible.c_str(), canonique) == nullptr)
    return echec("Répertoire cible introuvable : {}", description_erreur(errno));
  const std::filesystem::path racine(canonique);
  const Composants composants_prefixe = composants(fiche.prefixe);

  if (genre == TypeArchive::TarGz) return extraire_tar(fichier.get(), racine, composants_prefixe);
  return extraire_zip(lecteur_zip, std::move(fiches), racine, composants_prefixe);
}

}  // namespace zelto
