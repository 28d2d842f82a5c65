// Engine archive extraction: whatever the archive, nothing is created, changed
// or linked to outside the target folder, and the folder itself stays a folder.
// A refused archive leaves the folder empty; an accepted zip leaves in each file
// what a plain reader of its central directory (as `unzip -p` reads it) gives
// for that name.
//
// Input: one byte of options, then the archive. Bit 0 picks zip (1) or tar
// (0; the harness gzips the raw tar so the fuzzer works on tar headers
// directly), bit 1 picks an empty prefix (1) or the prefix "p/" (0).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "invariant.hpp"
#include "moteur/extraction.hpp"

namespace {

namespace fs = std::filesystem;

std::string gzip(const std::uint8_t* donnees, std::size_t taille) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) echec("deflateInit2");
  std::string sortie(deflateBound(&z, taille) + 32, '\0');
  z.next_in = const_cast<Bytef*>(donnees);
  z.avail_in = static_cast<uInt>(taille);
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = static_cast<uInt>(sortie.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) echec("deflate");
  sortie.resize(z.total_out);
  deflateEnd(&z);
  return sortie;
}

void ecrire(const fs::path& chemin, std::string_view contenu) {
  std::ofstream f(chemin, std::ios::binary);
  f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
  if (!f) echec("cannot write " + chemin.string());
}

std::set<std::string> noms(const fs::path& dossier) {
  std::set<std::string> n;
  for (const auto& e : fs::directory_iterator(dossier)) n.insert(e.path().filename().string());
  return n;
}

// Follows `relatif` (below `racine`) as the kernel would, link by link; a
// component that does not exist is taken as it is written. True when some
// step leaves `racine` (a ".." above it or an absolute link target).
bool sort_de(const fs::path& racine, const fs::path& relatif) {
  std::deque<std::string> reste;
  for (const auto& c : relatif) reste.push_back(c.string());
  std::vector<std::string> pile;
  int sauts = 0;
  while (!reste.empty()) {
    const std::string c = reste.front();
    reste.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (pile.empty()) return true;
      pile.pop_back();
      continue;
    }
    pile.push_back(c);
    fs::path courant = racine;
    for (const auto& p : pile) courant /= p;
    struct stat etat;
    if (::lstat(courant.c_str(), &etat) != 0 || !S_ISLNK(etat.st_mode)) continue;
    if (++sauts > 40) return false;  // a loop leads nowhere
    const fs::path cible = fs::read_symlink(courant);
    if (cible.is_absolute()) return true;
    pile.pop_back();
    std::deque<std::string> devant;
    for (const auto& p : cible) devant.push_back(p.string());
    reste.insert(reste.begin(), devant.begin(), devant.end());
  }
  return false;
}

std::uint32_t l16(const std::string& s, std::size_t p) {
  return static_cast<std::uint8_t>(s[p]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[p + 1])) << 8);
}
std::uint32_t l32(const std::string& s, std::size_t p) { return l16(s, p) | (l16(s, p + 2) << 16); }

// The content of the entry whose central record begins at `r`, found through
// the local header it points at; nullopt when it cannot be read.
std::optional<std::string> contenu_zip(const std::string& zip, std::size_t r) {
  const std::size_t position = l32(zip, r + 42), compresse = l32(zip, r + 20), taille = l32(zip, r + 24);
  if (position + 30 > zip.size() || l32(zip, position) != 0x04034b50) return std::nullopt;
  const std::size_t debut = position + 30 + l16(zip, position + 26) + l16(zip, position + 28);
  if (debut > zip.size() || compresse > zip.size() - debut) return std::nullopt;
  const std::string donnees = zip.substr(debut, compresse);
  if (l16(zip, r + 10) == 0) return donnees;
  std::string sortie(taille, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) echec("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(donnees.data()));
  z.avail_in = static_cast<uInt>(donnees.size());
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = static_cast<uInt>(sortie.size());
  const int etat = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (etat != Z_STREAM_END || z.total_out != taille) return std::nullopt;
  return sortie;
}

// The path below the target that a zip name leads to: leading "/" dropped,
// then normalised as a path; nullopt when it climbs above the top or lies
// outside the prefix.
std::optional<std::string> destination_zip(const std::string& nom, const std::string& prefixe) {
  const fs::path normal = fs::path(nom.substr(std::min(nom.find_first_not_of('/'), nom.size()))).lexically_normal();
  auto it = normal.begin();
  if (it != normal.end() && *it == "..") return std::nullopt;
  if (!prefixe.empty()) {
    if (it == normal.end() || *it != prefixe) return std::nullopt;
    ++it;
  }
  fs::path reste;
  for (; it != normal.end(); ++it)
    if (!it->empty() && *it != ".") reste /= *it;
  return reste.string();
}

// Each regular file in `cible` holds what the last entry of that name holds,
// as read from the directory the end record points at.
void comparer_au_zip(const std::string& zip, const fs::path& cible, const std::string& prefixe) {
  const std::size_t fin = zip.rfind("PK\x05\x06");
  if (fin == std::string::npos || fin + 22 > zip.size()) echec("an accepted zip without an end record");
  std::map<std::string, std::size_t> derniers;                                     // destination -> its last record
  if (l32(zip, fin + 16) == 0xFFFFFFFFu || l16(zip, fin + 10) == 0xFFFFu) return;  // zip64
  std::size_t r = l32(zip, fin + 16);
  for (std::uint32_t k = 0; k < l16(zip, fin + 10); ++k) {
    if (r + 46 > zip.size() || l32(zip, r) != 0x02014b50) echec("an accepted zip with a damaged directory");
    const std::string nom = zip.substr(r + 46, l16(zip, r + 28));
    const auto destination = destination_zip(nom, prefixe);
    // Sizes or offset kept in a zip64 field: not read here.
    const bool zip64 =
        l32(zip, r + 20) == 0xFFFFFFFFu || l32(zip, r + 24) == 0xFFFFFFFFu || l32(zip, r + 42) == 0xFFFFFFFFu;
    if (destination && !nom.ends_with('/') && !nom.ends_with('\\'))
      derniers[*destination] = zip64 ? std::string::npos : r;
    r += 46 + l16(zip, r + 28) + l16(zip, r + 30) + l16(zip, r + 32);
  }
  struct stat etat;
  for (auto it = fs::recursive_directory_iterator(cible); it != fs::recursive_directory_iterator(); ++it) {
    if (::lstat(it->path().c_str(), &etat) != 0 || !S_ISREG(etat.st_mode)) continue;
    const std::string relatif = it->path().lexically_relative(cible).string();
    const auto trouve = derniers.find(relatif);
    if (trouve == derniers.end()) echec("a file no entry names: " + relatif);
    if (trouve->second == std::string::npos) continue;
    const auto attendu = contenu_zip(zip, trouve->second);
    std::ifstream f(it->path(), std::ios::binary);
    const std::string ecrit((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!attendu || ecrit != *attendu) echec("a file does not hold what its entry holds: " + relatif);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  if (taille < 1) return 0;
  const bool zip = donnees[0] & 1;
  const bool sans_prefixe = donnees[0] & 2;

  const char* tmp = std::getenv("TMPDIR");
  std::string modele = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelto-fuzz-XXXXXX";
  if (!::mkdtemp(modele.data())) echec("mkdtemp");
  const fs::path racine = modele;
  const fs::path base = racine / "a" / "b";
  const fs::path cible = base / "cible";
  fs::create_directories(cible);
  fs::create_directories(base / "temoin_dossier");
  ecrire(base / "temoin", "temoin");
  const fs::path archive = racine / "archive";
  if (zip)
    ecrire(archive, std::string_view(reinterpret_cast<const char*>(donnees + 1), taille - 1));
  else
    ecrire(archive, gzip(donnees + 1, taille - 1));

  zelto::FicheMoteur fiche;
  fiche.url = zip ? "https://exemple.invalid/moteur.zip" : "https://exemple.invalid/moteur.tar.gz";
  fiche.prefixe = sans_prefixe ? "" : "p/";
  fiche.executable = "whisper-cli";
  const auto extraite = zelto::extraire_archive_moteur(archive, cible, fiche);

  // Outside the folder: exactly what was there, unchanged.
  if (noms(racine) != std::set<std::string>{"a", "archive"}) echec("something was created beside the archive");
  if (noms(racine / "a") != std::set<std::string>{"b"}) echec("something was created two levels up");
  if (noms(base) != std::set<std::string>{"cible", "temoin", "temoin_dossier"})
    echec("something was created beside the folder");
  if (!noms(base / "temoin_dossier").empty()) echec("a sibling folder was written to");
  struct stat etat;
  if (::lstat((base / "temoin").c_str(), &etat) != 0 || !S_ISREG(etat.st_mode) || etat.st_nlink != 1 ||
      etat.st_size != 6)
    echec("a sibling file was replaced, linked to or changed");
  if (::lstat(cible.c_str(), &etat) != 0 || !S_ISDIR(etat.st_mode)) echec("the folder itself was replaced");

  // Inside: no link that leads out, however it chains, and every name of a
  // hard-linked file is inside too.
  std::map<ino_t, nlink_t> liens_durs;
  for (auto it = fs::recursive_directory_iterator(cible); it != fs::recursive_directory_iterator(); ++it) {
    if (::lstat(it->path().c_str(), &etat) != 0) continue;
    if (S_ISLNK(etat.st_mode) && sort_de(cible, it->path().lexically_relative(cible)))
      echec("link leads outside the folder: " + it->path().lexically_relative(cible).string() + " -> " +
            fs::read_symlink(it->path()).string());
    if (S_ISREG(etat.st_mode) && etat.st_nlink != 1) ++liens_durs[etat.st_ino];
  }
  for (auto it = fs::recursive_directory_iterator(cible); it != fs::recursive_directory_iterator(); ++it) {
    if (::lstat(it->path().c_str(), &etat) != 0 || !S_ISREG(etat.st_mode) || etat.st_nlink == 1) continue;
    if (liens_durs[etat.st_ino] != etat.st_nlink) echec("a file is hard-linked outside the folder");
  }
  if (!extraite && !fs::is_empty(cible)) echec("a refused archive left something in the folder");
  if (extraite && zip)
    comparer_au_zip(std::string(reinterpret_cast<const char*>(donnees + 1), taille - 1), cible,
                    sans_prefixe ? "" : "p");

  std::error_code ignore;
  fs::remove_all(racine, ignore);
  return 0;
}
