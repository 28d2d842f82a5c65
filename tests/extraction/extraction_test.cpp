// Unpacking engine archives made by the tests: the prefix rule, permissions,
// every refused path, links, damaged archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <archive.h>

#include <set>

#include "support/archives.hpp"
#include "moteur/extraction.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using T = EntreeTar::Type;

// Must equal the prefix held by the first catalogue record, which fiche() copies: names under it
// are installed with it cut off, so PREFIXE + "lib/x" lands at lib/x. The final slash belongs to
// the rule, since "whisper-bin-ubuntu-x64-autre/y" must not count as being under it.
const std::string PREFIXE = "whisper-bin-ubuntu-x64/";

// Keeps the first catalogue record, prefix included, and changes only the URL, whose ending tells
// the extraction which kind of archive to expect. The capitals in ".TAR.GZ" make the tar tests of
// this fixture depend on an ending match that ignores case.
FicheMoteur fiche(TypeArchive type) {
  FicheMoteur f = CATALOGUE_MOTEURS.front();
  f.url = type == TypeArchive::TarGz ? "https://exemple.invalid/moteur.TAR.GZ" : "https://exemple.invalid/moteur.zip";
  return f;
}

std::expected<void, std::string> extraire(const fs::path& archive, const fs::path& cible, TypeArchive type) {
  return extraire_archive_moteur(archive, cible, fiche(type));
}

// umask has no call that just reads it, so the mask is set to 0 and put back at once. Between the
// two calls the whole process runs with no mask, so no other thread should be creating files then.
mode_t masque_courant() {
  const mode_t masque = ::umask(0);
  ::umask(masque);
  return masque;
}

// One line per object below `dossier`: "f path mode", "d path", "l path -> target".
std::set<std::string> contenu(const fs::path& dossier) {
  std::set<std::string> lignes;
  // The iterator lists a link to a folder but does not go into it, so a link leading out gives one
  // "l" line and none of the files behind it.
  for (auto it = fs::recursive_directory_iterator(dossier); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relatif = it->path().lexically_relative(dossier).string();
    // lstat describes the link itself; stat would follow it and report the target's type and mode,
    // or fail on a dangling link.
    struct stat etat;
    ::lstat(it->path().c_str(), &etat);
    if (S_ISLNK(etat.st_mode)) {
      lignes.insert("l " + relatif + " -> " + fs::read_symlink(it->path()).string());
    } else if (S_ISDIR(etat.st_mode)) {
      lignes.insert("d " + relatif);
    } else {
      // The mask 07777 leaves at most four octal digits, so 8 bytes are enough. Three digits are
      // the minimum: 0640 prints "640", and a setuid bit that survived would show as "4755"
      // instead of "755".
      char mode[8];
      std::snprintf(mode, sizeof mode, "%03o", etat.st_mode & 07777);
      lignes.insert("f " + relatif + " " + mode);
    }
  }
  return lignes;
}

// Runs the extraction on small archives built on the spot and compares what is left on disk. A
// test passes entries to tar() or zip(), which write the archive and unpack it into `cible`;
// contenu() then turns a folder into a set of lines that can be compared exactly, and
// rien_dehors() checks the surroundings. The target is not emptied between calls, so a test with
// several cases must do that itself.
class Extraction : public ::testing::Test {
 protected:
  // The target has to exist beforehand, because the extraction reports a missing one as an error
  // and does not create it.
  void SetUp() override {
    fs::create_directory(cible);
    fs::create_directory(dehors);
  }
  // Overwrites the previous archive but leaves `cible` as it is, which lets a test put a file or a
  // link there first and see how the extraction treats it.
  std::expected<void, std::string> tar(const std::vector<EntreeTar>& entrees) {
    ecrire_tar_gz(archive, entrees);
    return extraire(archive, cible, TypeArchive::TarGz);
  }
  std::expected<void, std::string> zip(const std::vector<EntreeZip>& entrees) {
    ecrire_zip(archive, entrees);
    return extraire(archive, cible, TypeArchive::Zip);
  }
  std::string texte(const std::expected<void, std::string>& r) { return r ? "succès" : r.error(); }
  // remove_all deletes links without following them, so a link to `dehors` left by a case goes
  // away and its target stays.
  void vider_cible() {
    fs::remove_all(cible);
    fs::create_directory(cible);
  }

  // Nothing was made beside the engine folder, and no link in it leads out.
  void rien_dehors() {
    // A test that puts a file of its own in `dehors` cannot call this helper afterwards.
    EXPECT_EQ(contenu(dehors), std::set<std::string>{});
    std::set<std::string> voisins;
    for (const auto& e : fs::directory_iterator(dossier.chemin())) voisins.insert(e.path().filename().string());
    // The set is exact: the archive must already have been written, and any extra file beside the
    // target fails the check, including one made by the test itself.
    EXPECT_EQ(voisins, (std::set<std::string>{"archive.partiel", "moteur", "dehors"}));
    // The root is resolved too, since the temporary folder may itself be reached through a link;
    // otherwise resolved targets would not begin with it.
    const fs::path racine = fs::canonical(cible);
    for (auto it = fs::recursive_directory_iterator(cible); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) continue;
      std::error_code erreur;
      // weakly_canonical accepts a path whose end does not exist, where canonical would report an
      // error. Dangling links are legitimate here, for example a/avant -> plus-tard/x.
      const fs::path mene = fs::weakly_canonical(it->path(), erreur);
      if (erreur) continue;  // a loop leads nowhere
      // Compares whole path components: the target is inside when the root is used up before any
      // difference. A comparison of characters would also accept a neighbour such as "moteur2".
      // Passing both ends keeps the walk in bounds when `mene` is the shorter path.
      const bool dedans = std::mismatch(racine.begin(), racine.end(), mene.begin(), mene.end()).first == racine.end();
      EXPECT_TRUE(dedans) << it->path() << " mène à " << mene;
    }
  }

  // Declared first because the three paths below are built from it, and members are initialised in
  // order of declaration.
  DossierTemporaire dossier;
  // The name gives no hint of the format, so tar and zip tests can share it.
  fs::path archive = dossier / "archive.partiel";
  fs::path cible = dossier / "moteur";
  // A real folder next to the target for links to aim at, so that an escape would have somewhere
  // to write and would be seen.
  fs::path dehors = dossier / "dehors";
};

TEST_F(Extraction, TarSousLePrefixeAvecSesDroits) {
  // Four entries must be skipped: LISEZMOI, the two under other folders, and
  // "./whisper-bin-ubuntu-x64/point", because a tar name is compared with the prefix as written.
  // After the prefix, doubled slashes and "." are dropped, so "//modeles/./x.txt" becomes
  // modeles/x.txt. A hard link names its target by the full archive name, prefix included.
  const auto r = tar({
      {"LISEZMOI", T::Fichier, "lisez-moi"},
      {"whisper-bin-ubuntu-x64/", T::Dossier, "", 0755},
      {"whisper-bin-ubuntu-x64/whisper-cli", T::Fichier, "#!/bin/sh\n", 0755},
      {"whisper-bin-ubuntu-x64/lib/libwhisper.so.1.7", T::Fichier, "bib", 0640},
      {"whisper-bin-ubuntu-x64/lib/libwhisper.so.1", T::Lien, "", 0777, "libwhisper.so.1.7"},
      {"whisper-bin-ubuntu-x64/lib/double", T::LienDur, "", 0644, "whisper-bin-ubuntu-x64/whisper-cli"},
      {"whisper-bin-ubuntu-x64//modeles/./x.txt", T::Fichier, "x", 0600},
      {"whisper-bin-ubuntu-x64/special", T::Fichier, "s", 04755},
      {"./whisper-bin-ubuntu-x64/point", T::Fichier, "p"},
      {"whisper-bin-ubuntu-x64-autre/y", T::Fichier, "y"},
      {"autre/whisper-cli", T::Fichier, "z", 0755},
  });
  ASSERT_TRUE(r) << r.error();
  // "lib" and "modeles" have no entry of their own and are made for the files in them. "special"
  // loses its setuid bit, 04755 giving 755. "lib/double" shows 755 although its entry says 0644,
  // since it shares the inode of whisper-cli.
  const std::set<std::string> attendu = {
      "f whisper-cli 755", "d lib",     "f lib/libwhisper.so.1.7 640", "l lib/libwhisper.so.1 -> libwhisper.so.1.7",
      "f lib/double 755",  "d modeles", "f modeles/x.txt 600",         "f special 755",
  };
  EXPECT_EQ(contenu(cible), attendu);
  EXPECT_EQ(lire(cible / "whisper-cli"), "#!/bin/sh\n");
  // True only for the same device and inode, so a copy with equal content would fail.
  EXPECT_TRUE(fs::equivalent(cible / "lib/double", cible / "whisper-cli"));
  EXPECT_EQ(contenu(dehors), std::set<std::string>{});
}

TEST_F(Extraction, TarRemplaceUnFichierExistant) {
  // Longer than the new content on purpose: overwriting without truncating would leave the old
  // tail after "nouveau".
  ecrire(cible / "whisper-cli", "ancien contenu bien plus long");
  ASSERT_TRUE(tar({{PREFIXE + "whisper-cli", T::Fichier, "nouveau", 0755}}));
  EXPECT_EQ(lire(cible / "whisper-cli"), "nouveau");
}

TEST_F(Extraction, TarCheminsDangereux) {
  // A tar name holding ".." is refused wherever it stands: outside the prefix, as in
  // "autre/../evasion", and even when it would come back to the target itself, as in "a/..". Zip
  // names are treated differently: they are normalised first.
  const std::vector<std::string> chemins = {
      PREFIXE + "../evasion",      "../evasion",       "/tmp/evasion",
      PREFIXE + "a/../../evasion", "autre/../evasion", PREFIXE + "a/..",
  };
  for (const auto& chemin : chemins) {
    SCOPED_TRACE(chemin);
    fs::remove_all(cible);
    fs::create_directory(cible);
    // The bad entry sits between two good ones: "avant" is there to be cleaned up after the
    // refusal, and "apres" must not be written once it has happened.
    const auto r =
        tar({{PREFIXE + "avant", T::Fichier, "a"}, {chemin, T::Fichier, "x"}, {PREFIXE + "apres", T::Fichier, "b"}});
    EXPECT_EQ(texte(r), "L’archive contient un chemin dangereux : " + chemin);
    // A refusal leaves nothing, not even what came before.
    EXPECT_EQ(contenu(cible), std::set<std::string>{});
  }
  // One level above the target is where PREFIXE + "../evasion" would have landed.
  EXPECT_FALSE(fs::exists(dossier / "evasion"));
}

TEST_F(Extraction, TarLiensQuiSortentRefuses) {
  struct Cas {
    std::string chemin;
    T type;
    std::string vers;
  };
  // A symbolic link counts from its own folder: in a/b, "../../../dehors" reaches the top after
  // two steps and leaves at the third; in a, "x/../../.." goes into x, back to a, to the top, then
  // out. A hard link counts from the archive's root, so "autre/fichier" is refused although it is
  // in the archive: outside the prefix, it is never installed.
  const std::vector<Cas> cas = {
      {PREFIXE + "lien", T::Lien, dehors.string()},       {PREFIXE + "lien", T::Lien, "../dehors"},
      {PREFIXE + "a/b/lien", T::Lien, "../../../dehors"}, {PREFIXE + "a/lien", T::Lien, "x/../../.."},
      {PREFIXE + "dur", T::LienDur, "/etc/passwd"},       {PREFIXE + "dur", T::LienDur, PREFIXE + "../x"},
      {PREFIXE + "dur", T::LienDur, "autre/fichier"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.vers);
    fs::remove_all(cible);
    fs::create_directory(cible);
    const auto r = tar({{"autre/fichier", T::Fichier, "f"}, {c.chemin, c.type, "", 0777, c.vers}});
    EXPECT_EQ(texte(r), "L’archive contient un chemin dangereux : " + c.chemin);
    EXPECT_EQ(contenu(cible), std::set<std::string>{});
  }
  // Links that stay inside are made.
  fs::remove_all(cible);
  fs::create_directory(cible);
  // Neither link needs to be tidy or to have a target yet: from a/b, "../../c" climbs exactly to
  // the top and then names a "c" that does not exist.
  const auto r =
      tar({{PREFIXE + "a/b/haut", T::Lien, "", 0777, "../../c"}, {PREFIXE + "a/ici", T::Lien, "", 0777, "./b/../b"}});
  ASSERT_TRUE(r) << r.error();
  // The link text is stored as given, "./b/../b" included; resolving it serves only to decide.
  EXPECT_EQ(contenu(cible), (std::set<std::string>{"d a", "d a/b", "l a/b/haut -> ../../c", "l a/ici -> ./b/../b"}));
}

// Each link is followed over what is really in the folder: a link made
// earlier, or an entry that takes the place of a folder or of a link, changes
// where a later (or an earlier) link leads.
TEST_F(Extraction, TarLiensEnChaineQuiSortentRefuses) {
  std::string haut;  // l1 × 24 then .. × 24: never above the top as text
  // Counted as text, the 24 names go down 24 levels and the 24 ".." come back to the top. On disk
  // l1 is ".", so the names go nowhere and each ".." climbs one real level above the target.
  for (int i = 0; i < 24; ++i) haut += "l1/";
  for (int i = 0; i < 24; ++i) haut += i + 1 < 24 ? "../" : "..";
  struct Cas {
    const char* nom;
    std::vector<EntreeTar> entrees;
    // The entry that completes the escape, not necessarily the link that leads out: it can be a
    // plain folder, or a link that is harmless alone, such as a/d -> ".".
    std::string refusee;
  };
  // Folder turned link: a/x -> d/../.. first goes a/d, a, top; once a/d is ".", the same text goes
  // a, top, out. Link turned folder: s/../../.. starts at a/b/c and ends at the top, but starting
  // from a real a/s it ends one level out. The hard link carries the text "../.." from a/b, where
  // it means the top, to the top, where it leads out. In the loop, a -> b passes while b is
  // missing, and b -> a closes the circle.
  const Cas cas[] = {
      {"l1 -> . puis x -> l1/..",
       {{PREFIXE + "l1", T::Lien, "", 0777, "."}, {PREFIXE + "x", T::Lien, "", 0777, "l1/.."}},
       PREFIXE + "x"},
      {"a/b -> .. puis a/c -> b/../..",
       {{PREFIXE + "a/b", T::Lien, "", 0777, ".."}, {PREFIXE + "a/c", T::Lien, "", 0777, "b/../.."}},
       PREFIXE + "a/c"},
      {"whisper-cli mené jusqu'à /usr/bin/id",
       {{PREFIXE + "l1", T::Lien, "", 0777, "."},
        {PREFIXE + "haut", T::Lien, "", 0777, haut},
        {PREFIXE + "whisper-cli", T::Lien, "", 0777, "haut/usr/bin/id"}},
       PREFIXE + "haut"},
      {"un dossier traversé devient un lien : le lien d'avant est retiré",
       {{PREFIXE + "a/d/", T::Dossier, "", 0755},
        {PREFIXE + "a/x", T::Lien, "", 0777, "d/../.."},
        {PREFIXE + "a/d", T::Lien, "", 0777, "."}},
       PREFIXE + "a/d"},
      {"un lien traversé devient un dossier",
       {{PREFIXE + "a/b/c/", T::Dossier, "", 0755},
        {PREFIXE + "a/s", T::Lien, "", 0777, "b/c"},
        {PREFIXE + "a/x", T::Lien, "", 0777, "s/../../.."},
        {PREFIXE + "a/s/", T::Dossier, "", 0755}},
       PREFIXE + "a/s/"},
      {"un lien dur vers un lien le rend ailleurs",
       {{PREFIXE + "a/b/l", T::Lien, "", 0777, "../.."}, {PREFIXE + "haut", T::LienDur, "", 0644, PREFIXE + "a/b/l"}},
       PREFIXE + "haut"},
      {"une boucle de liens",
       {{PREFIXE + "a", T::Lien, "", 0777, "b"}, {PREFIXE + "b", T::Lien, "", 0777, "a"}},
       PREFIXE + "b"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    vider_cible();
    EXPECT_EQ(texte(tar(c.entrees)), "L’archive contient un chemin dangereux : " + c.refusee);
    EXPECT_EQ(contenu(cible), std::set<std::string>{});
    rien_dehors();
  }
  EXPECT_FALSE(fs::is_symlink(cible / "whisper-cli"));

  // Chains that stay inside are made, in any order.
  vider_cible();
  // a/c goes through b (the top), l1 (the top), a, b (the top again) and ends in bin, which a
  // later entry creates. Reading whisper-cli through a/c therefore proves that the whole chain
  // works.
  const auto r = tar({{PREFIXE + "l1", T::Lien, "", 0777, "."},
                      {PREFIXE + "a/b", T::Lien, "", 0777, ".."},
                      {PREFIXE + "a/c", T::Lien, "", 0777, "b/l1/a/b/bin"},
                      {PREFIXE + "a/avant", T::Lien, "", 0777, "plus-tard/x"},
                      {PREFIXE + "bin/whisper-cli", T::Fichier, "m", 0755}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lire(cible / "a/c/whisper-cli"), "m");
  rien_dehors();
}

TEST_F(Extraction, TarRienNePrendLaPlaceDuDossier) {
  FicheMoteur sans_prefixe = fiche(TypeArchive::TarGz);
  sans_prefixe.prefixe = "";
  struct Cas {
    std::vector<EntreeTar> entrees;
    std::string attendu;
  };
  // In the refused cases a name or a hard link's target, once "." and slashes are dropped, comes
  // down to the engine folder itself: ".", "./", ".//." and "./.". The successful case must stay
  // last, because the check after the loop reads the file it installs.
  const Cas cas[] = {
      {{{".", T::Fichier, "x", 0755}}, "L’archive contient un chemin dangereux : ."},
      {{{"./", T::Lien, "", 0777, "/usr/bin"}}, "L’archive contient un chemin dangereux : ./"},
      {{{"whisper-cli", T::Fichier, "m"}, {".//.", T::LienDur, "", 0644, "whisper-cli"}},
       "L’archive contient un chemin dangereux : .//."},
      {{{"whisper-cli", T::Fichier, "m"}, {"double", T::LienDur, "", 0644, "./."}},
       "L’archive contient un chemin dangereux : double"},
      // The folder entry of an archive made from inside its folder: nothing to do.
      {{{"./", T::Dossier, "", 0500}, {"./whisper-cli", T::Fichier, "m", 0755}}, "succès"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    vider_cible();
    // Sets a known mode, so that the 0700 expected below shows that the "./" entry with 0500 did
    // not change the folder.
    fs::permissions(cible, fs::perms::owner_all);
    ecrire_tar_gz(archive, c.entrees);
    EXPECT_EQ(texte(extraire_archive_moteur(archive, cible, sans_prefixe)), c.attendu);
    struct stat etat;
    // lstat, so that a link put in the folder's place would be seen as a link even if it led to a
    // folder.
    ASSERT_EQ(::lstat(cible.c_str(), &etat), 0);
    EXPECT_TRUE(S_ISDIR(etat.st_mode));
    EXPECT_EQ(etat.st_mode & 07777, 0700u);
    rien_dehors();
  }
  EXPECT_EQ(lire(cible / "whisper-cli"), "m");
}

TEST_F(Extraction, ZipLiensCommeDansUnTar) {
  // The Unix mode of a symbolic link, type bits included. A zip has no separate field for the
  // target: the entry's content is the path it leads to.
  constexpr std::uint32_t LIEN = 0120777;
  char mode[8];
  // A file from a zip gets the ordinary creation mode, not one from the archive: with a mask of
  // 022, 0666 becomes "644". It is computed because the mask depends on who runs the tests.
  std::snprintf(mode, sizeof mode, "%03o", 0666 & ~masque_courant());
  struct Cas {
    const char* nom;
    std::vector<EntreeZip> entrees;
    std::string attendu;
    // Everything the target holds afterwards; empty for a refusal, which also removes what earlier
    // entries wrote.
    std::set<std::string> reste;
  };
  // Writing through "raccourci" is refused even though it leads to a folder inside the target. A
  // link entry may, however, take the place of a file that the same archive wrote earlier.
  const Cas cas[] = {
      {"un lien qui reste dedans est fait",
       {{PREFIXE + "lib/libx.so.1", "libx.so.1.7", 0, 0, false, LIEN}, {PREFIXE + "lib/libx.so.1.7", "bib"}},
       "succès",
       {"d lib", "l lib/libx.so.1 -> libx.so.1.7", std::string("f lib/libx.so.1.7 ") + mode}},
      {"un lien absolu",
       {{PREFIXE + "whisper-cli", "/usr/bin/id", 0, 0, false, LIEN}},
       "L’archive contient un chemin dangereux : " + PREFIXE + "whisper-cli",
       {}},
      {"un lien qui remonte",
       {{PREFIXE + "a/l", "../../dehors", 0, 0, false, LIEN}},
       "L’archive contient un chemin dangereux : " + PREFIXE + "a/l",
       {}},
      {"l1 -> . puis x -> l1/..",
       {{PREFIXE + "l1", ".", 0, 0, false, LIEN}, {PREFIXE + "x", "l1/..", 0, 0, false, LIEN}},
       "L’archive contient un chemin dangereux : " + PREFIXE + "x",
       {}},
      {"un fichier écrit au travers d'un lien",
       {{PREFIXE + "sous/f", "f"},
        {PREFIXE + "raccourci", "sous", 0, 0, false, LIEN},
        {PREFIXE + "raccourci/charge", "x"}},
       "L’archive contient un chemin dangereux : " + PREFIXE + "raccourci/charge",
       {}},
      {"un lien remplace un fichier",
       {{PREFIXE + "whisper-cli", "ancien"},
        {PREFIXE + "vrai", "m"},
        {PREFIXE + "whisper-cli", "vrai", 0, 0, false, LIEN}},
       "succès",
       {"l whisper-cli -> vrai", std::string("f vrai ") + mode}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    vider_cible();
    EXPECT_EQ(texte(zip(c.entrees)), c.attendu);
    EXPECT_EQ(contenu(cible), c.reste);
    rien_dehors();
  }
}

TEST_F(Extraction, ZipAvecUnSeulEnregistrementDeFinQuiFinitLeFichier) {
  const std::vector<EntreeZip> entrees = {{PREFIXE + "a", "A"}, {PREFIXE + "b", "B"}};
  ecrire_zip(archive, entrees);
  const std::string simple = lire(archive);
  // These signatures open a central directory record and the end record; between the two first
  // matches lies the whole directory, which is copied below.
  const auto repertoire = simple.find("PK\x01\x02");
  const auto fin = simple.find("PK\x05\x06");
  // A second directory, its two names swapped, and a second end record whose
  // comment runs past the end of the file: one reader took the first end
  // record, another the second, and "a" got the bytes of "b".
  std::string second = simple.substr(repertoire, fin - repertoire);
  const auto nom_b = second.rfind(PREFIXE + "b");
  const auto nom_a = second.find(PREFIXE + "a");
  // Only the last letter of each name changes, so lengths stay valid while each record keeps the
  // offset and checksum of the other file.
  second[nom_a + PREFIXE.size()] = 'b';
  second[nom_b + PREFIXE.size()] = 'a';
  std::string fin_seconde = simple.substr(fin, 22);
  const auto position = static_cast<std::uint32_t>(simple.size());
  // Bytes 16 to 19 of the end record hold the directory's offset, lowest byte first: 300 is
  // written 2C 01 00 00. The second directory is appended right after the first archive, so it
  // begins at that archive's size.
  for (int k = 0; k < 4; ++k) fin_seconde[16 + k] = static_cast<char>((position >> (8 * k)) & 0xFF);
  // Low byte of the comment length, the last field of the 22-byte record; nothing follows it, so
  // the 100 bytes it announces do not exist.
  fin_seconde[20] = 100;
  ecrire(dossier / "double.zip", simple + second + fin_seconde);

  ecrire_zip(dossier / "commentaire.zip", entrees, "publié le 1er mars");
  // A signature inside a comment is enough for a refusal, even though this archive is otherwise
  // well formed. The space after \x06 also ends the hexadecimal escape.
  ecrire_zip(dossier / "signature.zip", entrees,
             std::string("voir PK\x05\x06 plus loin, dans la suite de ce commentaire"));
  const std::string commentaire = lire(dossier / "commentaire.zip");
  std::string trop_long = commentaire;
  // The two-byte comment length comes just before the comment, so its low byte is at size - 19 -
  // 2: the text takes 19 bytes in UTF-8, the "é" counting for two. It now announces 20.
  trop_long[trop_long.size() - std::string("publié le 1er mars").size() - 2] += 1;

  struct Cas {
    const char* nom;
    std::string octets;
    std::string attendu;
  };
  const Cas cas[] = {
      {"deux enregistrements de fin", lire(dossier / "double.zip"),
       "Archive invalide : more than one end of central directory record"},
      {"un commentaire qui déborde", trop_long,
       "Archive invalide : the end of central directory comment does not end with the file"},
      {"des octets après le commentaire", commentaire + "x",
       "Archive invalide : the end of central directory comment does not end with the file"},
      {"une signature de fin dans le commentaire", lire(dossier / "signature.zip"),
       "Archive invalide : more than one end of central directory record"},
      {"un commentaire qui finit le fichier", commentaire, "succès"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    vider_cible();
    ecrire(archive, c.octets);
    EXPECT_EQ(texte(extraire(archive, cible, TypeArchive::Zip)), c.attendu);
    // Checking both contents shows that no name received the other's bytes.
    if (c.attendu == "succès") {
      EXPECT_EQ(lire(cible / "a"), "A");
      EXPECT_EQ(lire(cible / "b"), "B");
    } else {
      EXPECT_TRUE(fs::is_empty(cible));
    }
  }
  fs::remove(dossier / "double.zip");
  fs::remove(dossier / "commentaire.zip");
  fs::remove(dossier / "signature.zip");
}

TEST_F(Extraction, RienNEstEcritAuTraversDUnLien) {
  // A link leading out, then a file through it: the link is refused first and
  // nothing lands outside the engine folder.
  auto r = tar(
      {{PREFIXE + "evasion", T::Lien, "", 0777, dehors.string()}, {PREFIXE + "evasion/charge", T::Fichier, "x", 0755}});
  EXPECT_EQ(texte(r), "L’archive contient un chemin dangereux : " + PREFIXE + "evasion");
  EXPECT_EQ(contenu(dehors), std::set<std::string>{});

  // A link that stays inside, then a file written through it.
  fs::remove_all(cible);
  fs::create_directory(cible);
  r = tar({{PREFIXE + "sous/", T::Dossier, "", 0755},
           {PREFIXE + "raccourci", T::Lien, "", 0777, "sous"},
           {PREFIXE + "raccourci/charge", T::Fichier, "x"}});
  EXPECT_EQ(texte(r), "L’archive contient un chemin dangereux : " + PREFIXE + "raccourci/charge");
  EXPECT_EQ(contenu(cible), std::set<std::string>{});

  // A link already in the target folder, pointing out.
  fs::remove_all(cible);
  fs::create_directory(cible);
  // This link comes from no entry, so checking the archive's own links would not reveal it; the
  // folder on disk has to be examined before writing.
  fs::create_directory_symlink(dehors, cible / "lib");
  r = tar({{PREFIXE + "lib/libx.so", T::Fichier, "x"}});
  EXPECT_EQ(texte(r), "L’archive contient un chemin dangereux : " + PREFIXE + "lib/libx.so");
  EXPECT_TRUE(fs::is_empty(cible));  // the refusal took the link away with the rest
  // The refusal just above emptied the target, so the link must be made again for the zip.
  fs::create_directory_symlink(dehors, cible / "lib");
  r = zip({{PREFIXE + "lib/libx.so", "x"}});
  EXPECT_EQ(texte(r), "L’archive contient un chemin dangereux : " + PREFIXE + "lib/libx.so");
  EXPECT_EQ(contenu(dehors), std::set<std::string>{});

  // A link in the way of a tar file is replaced, not followed.
  fs::remove_all(cible);
  fs::create_directory(cible);
  ecrire(dehors / "victime", "intacte");
  fs::create_symlink(dehors / "victime", cible / "whisper-cli");
  r = tar({{PREFIXE + "whisper-cli", T::Fichier, "moteur", 0755}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lire(dehors / "victime"), "intacte");
  // An exact listing: the name is now a regular file, whereas a link that had been followed would
  // still appear as an "l" line.
  EXPECT_EQ(contenu(cible), std::set<std::string>{"f whisper-cli 755"});
  // The zip road refuses to write at a link.
  fs::remove(cible / "whisper-cli");
  fs::create_symlink(dehors / "victime", cible / "whisper-cli");
  // Unlike the tar above, a link already in the way stops the zip, although a plain file there
  // would be replaced.
  r = zip({{PREFIXE + "whisper-cli", "moteur"}});
  EXPECT_EQ(texte(r), "L’archive contient un chemin dangereux : " + PREFIXE + "whisper-cli");
  EXPECT_EQ(lire(dehors / "victime"), "intacte");
}

TEST_F(Extraction, ArchiveOuCibleIntrouvable) {
  EXPECT_EQ(texte(extraire(dossier / "absente", cible, TypeArchive::TarGz)),
            "Archive illisible : No such file or directory");
  EXPECT_EQ(texte(extraire(dossier / "absente", cible, TypeArchive::Zip)),
            "Archive illisible : No such file or directory");

  // A valid archive, so that the missing target is the only thing left to report.
  ecrire_tar_gz(archive, {{PREFIXE + "whisper-cli", T::Fichier, "x"}});
  EXPECT_EQ(texte(extraire(archive, dossier / "absent", TypeArchive::TarGz)),
            "Répertoire cible introuvable : No such file or directory");
  ecrire_zip(archive, {{PREFIXE + "whisper-cli", "x"}});
  EXPECT_EQ(texte(extraire(archive, dossier / "absent", TypeArchive::Zip)),
            "Répertoire cible introuvable : No such file or directory");
  EXPECT_FALSE(fs::exists(dossier / "absent"));

  // A damaged gzip stream shows only at the first entry, after the target test.
  ecrire(archive, "ceci n'est pas du gzip, juste du texte assez long pour un en-tete");
  EXPECT_EQ(texte(extraire(archive, dossier / "absent", TypeArchive::TarGz)),
            "Répertoire cible introuvable : No such file or directory");
  EXPECT_TRUE(texte(extraire(archive, cible, TypeArchive::TarGz)).starts_with("Entrée illisible : "));
  // So does a tar that is not compressed.
  {
    // The word "struct" is required: inside the fixture, `archive` alone names the path member,
    // which hides the library's type. No compression filter is added, so the file is a bare tar
    // without entries.
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, archive.c_str());
    archive_write_close(a);
    archive_write_free(a);
  }
  EXPECT_TRUE(texte(extraire(archive, cible, TypeArchive::TarGz)).starts_with("Entrée illisible : "));
  // A zip's directory is read before the target is looked at.
  EXPECT_TRUE(texte(extraire(archive, dossier / "absent", TypeArchive::Zip)).starts_with("Archive invalide : "));
}

TEST_F(Extraction, GzipEndommageAuMilieu) {
  std::string gros(300000, '\0');
  // Varied bytes keep the compressed stream long. Zeros would shrink to a few hundred bytes, and
  // the damage done in the middle would no longer fall well inside this entry's data.
  for (std::size_t i = 0; i < gros.size(); ++i) gros[i] = static_cast<char>((i * 2654435761u) >> 13);
  ecrire_tar_gz(archive, {{PREFIXE + "premier", T::Fichier, "1"}, {PREFIXE + "gros", T::Fichier, gros}});
  std::string octets = lire(archive);
  // Inverting bits changes all 64 bytes for certain, where writing a fixed value could leave some
  // as they were.
  for (std::size_t i = octets.size() / 2; i < octets.size() / 2 + 64; ++i) octets[i] = static_cast<char>(~octets[i]);
  ecrire(archive, octets);
  const auto r = extraire(archive, cible, TypeArchive::TarGz);
  // Either beginning is accepted, since the damage may show while content is being copied or when
  // the next header is read.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Extraction interrompue : ") || r.error().starts_with("Entrée illisible : "))
      << r.error();
  EXPECT_TRUE(fs::is_empty(cible));

  // Cut short inside the stream.
  ecrire_tar_gz(archive, {{PREFIXE + "premier", T::Fichier, "1"}, {PREFIXE + "gros", T::Fichier, gros}});
  octets = lire(archive);
  // Half the stream is intact but has no end, so running out of input must be an error and not
  // pass for the end of the archive.
  ecrire(archive, octets.substr(0, octets.size() / 2));
  const auto coupe = extraire(archive, cible, TypeArchive::TarGz);
  ASSERT_FALSE(coupe);
  EXPECT_TRUE(coupe.error().starts_with("Extraction interrompue : ") ||
              coupe.error().starts_with("Entrée illisible : "))
      << coupe.error();
}

TEST_F(Extraction, ZipNomsNormalisesSansDroitDExecution) {
  // Zip names are normalised before the prefix is looked for, so a leading slash or "autre/../"
  // still leads under it, while "autre/" + PREFIXE does not. "dossier/../bib.so" becomes bib.so.
  const auto r = zip({
      {"LISEZMOI", "l"},
      {"/" + PREFIXE + "whisper-cli", "moteur"},
      {PREFIXE + "dossier/", ""},
      {PREFIXE + "vide/", ""},
      {PREFIXE + "dossier/../bib.so", "b"},
      {PREFIXE + "./a//b/c.txt", "c"},
      {PREFIXE + "rangement/doc.txt", "d"},
      {"autre/" + PREFIXE + "x", "x"},
      {"autre/../" + PREFIXE + "remonte", "r"},
  });
  ASSERT_TRUE(r) << r.error();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", 0666 & ~masque_courant());
  const std::string m = mode;
  // Neither "dossier" nor "vide" appears: a folder entry with no file below it creates nothing.
  // whisper-cli has no execute bit here, so whoever runs it must add one.
  const std::set<std::string> attendu = {
      "f whisper-cli " + m,       "f bib.so " + m,  "d a", "d a/b", "f a/b/c.txt " + m, "d rangement",
      "f rangement/doc.txt " + m, "f remonte " + m,
  };
  EXPECT_EQ(contenu(cible), attendu);
  EXPECT_EQ(lire(cible / "whisper-cli"), "moteur");
}

TEST_F(Extraction, ZipRemplaceUnFichierExistant) {
  ecrire(cible / "whisper-cli", "ancien contenu bien plus long");
  ASSERT_TRUE(zip({{PREFIXE + "whisper-cli", "nouveau"}}));
  EXPECT_EQ(lire(cible / "whisper-cli"), "nouveau");
}

TEST_F(Extraction, ZipEchecs) {
  struct Cas {
    std::vector<EntreeZip> entrees;
    std::string attendu;  // exact, or a beginning when it ends with ": "
  };
  // The length 3 is needed: built from the literal alone, the string would stop at the zero byte
  // and become an ordinary "a".
  const std::string nul = PREFIXE + std::string("a\0b", 3);
  // From the prefix folder, "../../x" climbs above the archive's root, as does "../" at the start
  // of a name. The last three entries have good names and fail on other fields of their record.
  const std::vector<Cas> cas = {
      {{{"../" + PREFIXE + "x", "x"}}, "L’archive contient un chemin dangereux : ../" + PREFIXE + "x"},
      {{{PREFIXE + "../../x", "x"}}, "L’archive contient un chemin dangereux : " + PREFIXE + "../../x"},
      {{{nul, "x"}}, "L’archive contient un chemin dangereux : " + nul},
      {{{PREFIXE + "x", "x", 0, 0, true}}, "Extraction interrompue : "},
      {{{PREFIXE + "x", "x", 0, 1}}, "Entrée illisible : "},
      {{{PREFIXE + "x", "x", 12}}, "Entrée illisible : "},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    fs::remove_all(cible);
    fs::create_directory(cible);
    // A good entry comes first, so that the final emptiness check has something to catch if the
    // clean-up were missed.
    std::vector<EntreeZip> entrees = {{PREFIXE + "avant", "a"}};
    entrees.insert(entrees.end(), c.entrees.begin(), c.entrees.end());
    const auto r = zip(entrees);
    ASSERT_FALSE(r);
    // The ending picks the comparison: expectations closing with ": " fix only the start of the
    // message, the others the whole of it. An exact expectation must therefore not end that way.
    if (c.attendu.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.attendu)) << r.error();
    else
      EXPECT_EQ(r.error(), c.attendu);
    EXPECT_TRUE(fs::is_empty(cible));
  }
  ecrire(archive, std::string(100, 'z'));
  EXPECT_TRUE(texte(extraire(archive, cible, TypeArchive::Zip)).starts_with("Archive invalide : "));
}

TEST_F(Extraction, ZipDeuxNomsPourUneMemeEntree) {
  // The directory's second record is made to point at the first local header:
  // "b" would then receive the content of "c".
  ecrire_zip(archive, {{PREFIXE + "a", "A"}, {PREFIXE + "b", "B"}, {PREFIXE + "c", "C"}});
  std::string octets = lire(archive);
  const auto premier = octets.find("PK\x01\x02");
  // Searching from one byte further on avoids finding the first record again.
  const auto second = octets.find("PK\x01\x02", premier + 1);
  // Stops here if the signature was not found, since the position computed from it below would be
  // meaningless.
  ASSERT_NE(second, std::string::npos);
  // Bytes 42 to 45 of a central record hold the offset of its local header; zero is the start of
  // the file, where the header of "a" lies. Two records then claim the same entry.
  octets.replace(second + 42, 4, std::string(4, '\0'));
  ecrire(archive, octets);
  const auto r = extraire(archive, cible, TypeArchive::Zip);
  EXPECT_TRUE(texte(r).starts_with("Archive invalide : ")) << texte(r);
  EXPECT_TRUE(fs::is_empty(cible));
}

}  // namespace
}  // namespace zelto::test

namespace zelto::test {
namespace {

TEST(ExtractionGenre, VientDeLaFicheEtNonDuNomDuFichier) {
  DossierTemporaire dossier;
  // Ends in neither ".tar.gz" nor ".zip", so a choice based on the file's name would have nothing
  // to go on.
  const auto archive = dossier / "linux-x64-cpu.partiel";
  std::filesystem::create_directory(dossier / "moteur");
  ecrire_tar_gz(archive, {{"whisper-bin-ubuntu-x64/whisper-cli", EntreeTar::Type::Fichier, "m", 0755}});
  const auto r = extraire_archive_moteur(archive, dossier / "moteur", CATALOGUE_MOTEURS.front());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lire(dossier / "moteur" / "whisper-cli"), "m");

  FicheMoteur zip = CATALOGUE_MOTEURS.front();
  // Holds both endings, and the last one decides. The file on disk is still the tar that has just
  // been installed, so reading it as a zip must fail: its content is not used to correct the kind
  // given by the URL.
  zip.url = "https://exemple.invalid/whisper-bin-ubuntu-x64.tar.gz.zip";
  const auto refus = extraire_archive_moteur(archive, dossier / "moteur", zip);
  ASSERT_FALSE(refus);
  EXPECT_TRUE(refus.error().starts_with("Archive invalide : ")) << refus.error();
}

}  // namespace
}  // namespace zelto::test
