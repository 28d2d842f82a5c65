// Archives that say one thing and hold another, cost without bounds or leave
// folders their owner cannot manage: each is refused whole, and a refusal
// leaves the target folder empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

#include "moteur/extraction.hpp"
#include "support/archives.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using T = EntreeTar::Type;

const std::string PREFIXE = "whisper-bin-ubuntu-x64/";
constexpr std::uint32_t LIEN = 0120777;

FicheMoteur fiche(TypeArchive type) {
  FicheMoteur f = CATALOGUE_MOTEURS.front();
  f.url = type == TypeArchive::TarGz ? "https://exemple.invalid/moteur.tar.gz" : "https://exemple.invalid/moteur.zip";
  return f;
}

std::string texte(const std::expected<void, std::string>& r) { return r ? "succès" : r.error(); }

// The deflate of this compresses about a thousand to one.
std::string zeros(std::size_t taille) { return std::string(taille, '\0'); }

class ArchivesTrompeuses : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(cible); }

  std::string zip(const std::vector<EntreeZip>& entrees, const LimitesExtraction& limites = {}) {
    ecrire_zip(archive, entrees);
    return texte(extraire_archive_moteur(archive, cible, fiche(TypeArchive::Zip), limites));
  }
  std::string zip_octets(const std::string& octets) {
    ecrire(archive, octets);
    return texte(extraire_archive_moteur(archive, cible, fiche(TypeArchive::Zip)));
  }
  std::string tar(const std::vector<EntreeTar>& entrees, const LimitesExtraction& limites = {}) {
    ecrire_tar_gz(archive, entrees);
    return texte(extraire_archive_moteur(archive, cible, fiche(TypeArchive::TarGz), limites));
  }
  void vider_cible() {
    fs::remove_all(cible);
    fs::create_directory(cible);
  }

  DossierTemporaire dossier;
  fs::path archive = dossier / "archive.partiel";
  fs::path cible = dossier / "moteur";
};

// Names from the directory at the end record's offset, contents from the one
// that fills the end record's size just before it: a reader that trusted the
// second would install the hidden bytes under the listed name.
TEST_F(ArchivesTrompeuses, ZipADeuxRepertoiresRefuse) {
  struct Cas {
    const char* nom;
    EntreeZip cachee;
  };
  const Cas cas[] = {
      {"autre contenu", {PREFIXE + "whisper-cli", "HIDDEN-PAYLOAD"}},
      {"un lien à la place", {PREFIXE + "whisper-cli", "/usr/bin/id", 0, 0, false, LIEN}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    vider_cible();
    const PiecesZip visibles = pieces_zip({{PREFIXE + "avant", "a"}, {PREFIXE + "whisper-cli", "VISIBLE-ENGINE"}});
    const auto taille_visibles = static_cast<std::uint32_t>(visibles.locaux.size());
    const PiecesZip cachees = pieces_zip({{PREFIXE + "avant", "a"}, c.cachee}, taille_visibles);
    ASSERT_EQ(visibles.repertoire.size(), cachees.repertoire.size());
    const auto debut_visible = static_cast<std::uint32_t>(taille_visibles + cachees.locaux.size());
    const std::string octets = visibles.locaux + cachees.locaux + visibles.repertoire + cachees.repertoire +
                               fin_zip(2, static_cast<std::uint32_t>(cachees.repertoire.size()), debut_visible);
    EXPECT_EQ(zip_octets(octets), "Archive invalide : the central directory does not end where the end record begins");
    EXPECT_TRUE(fs::is_empty(cible));
  }
  // The same parts, the end record naming the second directory both ways: the
  // hidden entries are the archive, and nothing else is.
  vider_cible();
  const PiecesZip visibles = pieces_zip({{PREFIXE + "whisper-cli", "VISIBLE-ENGINE"}});
  const PiecesZip cachees =
      pieces_zip({{PREFIXE + "whisper-cli", "HIDDEN-PAYLOAD"}}, static_cast<std::uint32_t>(visibles.locaux.size()));
  const auto debut = static_cast<std::uint32_t>(visibles.locaux.size() + cachees.locaux.size());
  EXPECT_EQ(zip_octets(visibles.locaux + cachees.locaux + cachees.repertoire +
                       fin_zip(1, static_cast<std::uint32_t>(cachees.repertoire.size()), debut)),
            "succès");
  EXPECT_EQ(lire(cible / "whisper-cli"), "HIDDEN-PAYLOAD");
}

// Each entry is what its central record says, or the archive is refused before
// anything is written.
TEST_F(ArchivesTrompeuses, ZipEntreeQuiContreditSonRepertoire) {
  const auto entree = [](std::string nom, std::string contenu) { return EntreeZip{PREFIXE + nom, contenu}; };
  auto nom_local_de_dossier = entree("whisper-cli", "moteur");
  nom_local_de_dossier.nom_local = PREFIXE + "whisper-cli/";
  auto fichier_dossier = entree("lib", "");
  fichier_dossier.mode_unix = 0040755;
  auto dossier_plein = entree("lib/", "contenu");  // a file by its mode
  auto crc_central = entree("whisper-cli", "moteur");
  crc_central.crc_central_faux = true;
  auto crc_central_apres = crc_central;  // with a data descriptor, only the content can tell
  crc_central_apres.drapeaux = 8;
  auto crc_compresse = entree("whisper-cli", "moteur moteur moteur");
  crc_compresse.compresser = true;
  crc_compresse.crc_central_faux = true;
  crc_compresse.drapeaux = 8;
  auto plus_long = entree("whisper-cli", zeros(300000));
  plus_long.compresser = true;
  plus_long.taille_annoncee = 1000;
  auto plus_court = entree("whisper-cli", "moteur");
  plus_court.compresser = true;
  plus_court.taille_annoncee = 7;

  const std::string illisible = "Archive invalide : the local header of " + PREFIXE;
  struct Cas {
    EntreeZip entree;
    std::string attendu;
  };
  const Cas cas[] = {
      {nom_local_de_dossier, illisible + "whisper-cli does not match its central directory record"},
      {fichier_dossier, "Archive invalide : the folder entry " + PREFIXE + "lib is named like a file"},
      {dossier_plein, "Archive invalide : the folder entry " + PREFIXE + "lib/ has content"},
      {crc_central, illisible + "whisper-cli does not match its central directory record"},
      {crc_central_apres, "Extraction interrompue : " + PREFIXE + "whisper-cli: CRC-32 mismatch"},
      {crc_compresse, "Extraction interrompue : " + PREFIXE + "whisper-cli: CRC-32 mismatch"},
      {plus_long, "Extraction interrompue : " + PREFIXE + "whisper-cli: content longer than its directory record"},
      {plus_court, "Extraction interrompue : " + PREFIXE + "whisper-cli: content shorter than its directory record"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    vider_cible();
    EXPECT_EQ(zip({entree("avant", "a"), c.entree, entree("apres", "b")}), c.attendu);
    EXPECT_TRUE(fs::is_empty(cible));
  }
  // The same entries, in agreement, are written as they are.
  vider_cible();
  auto compresse = entree("whisper-cli", "moteur moteur moteur");
  compresse.compresser = true;
  compresse.drapeaux = 8;
  auto lib = entree("lib/", "");
  lib.mode_unix = 0040755;
  lib.compresser = true;  // its nothing deflated into two bytes, as some writers do
  ASSERT_EQ(zip({compresse, lib, entree("lib/x", "x")}), "succès");
  EXPECT_EQ(lire(cible / "whisper-cli"), "moteur moteur moteur");
  EXPECT_EQ(lire(cible / "lib/x"), "x");
}

// A device, a pipe or a type no system has: refused, never an empty file.
TEST_F(ArchivesTrompeuses, TypesQuiNeSontNiFichierNiDossierNiLien) {
  for (const std::uint32_t mode : {0020644u, 0060644u, 0010644u, 0140644u, 0110644u, 0170644u}) {
    SCOPED_TRACE(mode);
    vider_cible();
    EXPECT_EQ(zip({{PREFIXE + "avant", "a"}, {PREFIXE + "whisper-cli", "moteur", 0, 0, false, mode}}),
              "L’archive contient une entrée qui n’est ni un fichier, ni un dossier, ni un lien : " + PREFIXE +
                  "whisper-cli");
    EXPECT_TRUE(fs::is_empty(cible));
  }
  vider_cible();
  EXPECT_EQ(
      tar({{PREFIXE + "avant", T::Fichier, "a"}, {PREFIXE + "whisper-cli", T::Peripherique}}),
      "L’archive contient une entrée qui n’est ni un fichier, ni un dossier, ni un lien : " + PREFIXE + "whisper-cli");
  EXPECT_TRUE(fs::is_empty(cible));
  // Outside the prefix nothing is written, so nothing is refused.
  vider_cible();
  EXPECT_EQ(tar({{"autre/null", T::Peripherique}, {PREFIXE + "whisper-cli", T::Fichier, "m"}}), "succès");
  EXPECT_EQ(zip({{"autre/null", "", 0, 0, false, 0020644}, {PREFIXE + "whisper-cli", "m"}}), "succès");
}

TEST_F(ArchivesTrompeuses, QuatreMilleLiens) {
  // Before, every link was walked again after each entry: the square of their
  // number. Each one here is walked once, when it is made.
  constexpr int N = 4000;
  std::vector<EntreeTar> entrees;
  std::vector<EntreeZip> entrees_zip;
  for (int i = 0; i < N; ++i) {
    const std::string n = std::to_string(i);
    entrees.push_back({PREFIXE + "lib/lien" + n, T::Lien, "", 0777, "fichier" + n});
    entrees_zip.push_back({PREFIXE + "lib/lien" + n, "fichier" + n, 0, 0, false, LIEN});
  }
  entrees.push_back({PREFIXE + "lib/fichier7", T::Fichier, "sept"});
  entrees_zip.push_back({PREFIXE + "lib/fichier7", "sept"});
  ASSERT_EQ(tar(entrees), "succès");
  const auto verifier = [&] {
    int liens = 0;
    for (const auto& e : fs::directory_iterator(cible / "lib")) liens += e.is_symlink();
    EXPECT_EQ(liens, N);
    EXPECT_EQ(fs::read_symlink(cible / "lib/lien3999"), "fichier3999");
    EXPECT_EQ(lire(cible / "lib/lien7"), "sept");
  };
  verifier();
  vider_cible();
  ASSERT_EQ(zip(entrees_zip), "succès");
  verifier();
}

// A link made later that redirects an earlier one is still caught, though
// only the links through its path are walked again.
TEST_F(ArchivesTrompeuses, LienRedirigeParUnLienPlusTardif) {
  std::vector<EntreeTar> entrees;
  for (int i = 0; i < 100; ++i)
    entrees.push_back({PREFIXE + "a/l" + std::to_string(i), T::Lien, "", 0777, "x" + std::to_string(i)});
  entrees.push_back({PREFIXE + "a/b/sortie", T::Lien, "", 0777, "../c/../.."});
  entrees.push_back({PREFIXE + "a/c", T::Lien, "", 0777, "."});  // a/b/sortie now leads to a/..
  EXPECT_EQ(tar(entrees), "L’archive contient un chemin dangereux : " + PREFIXE + "a/c");
  EXPECT_TRUE(fs::is_empty(cible));
}

TEST_F(ArchivesTrompeuses, TailleEtRapportBornes) {
  LimitesExtraction petite;
  petite.octets_max = 1 << 20;
  LimitesExtraction sans_franchise;
  sans_franchise.franchise = 1 << 16;
  const std::string deux_mo = zeros(2 << 20);
  const std::string quatre_cents_ko = zeros(400 << 10);
  auto bombe = EntreeZip{PREFIXE + "whisper-cli", deux_mo};
  bombe.compresser = true;
  auto petit = EntreeZip{PREFIXE + "a", quatre_cents_ko};
  petit.compresser = true;
  const auto nomme = [](EntreeZip e, const std::string& nom) {
    e.nom = PREFIXE + nom;
    return e;
  };
  const std::string trop = "L’archive dépasse la taille permise une fois décompressée : " + PREFIXE;
  const std::string anormal = "L’archive se décompresse de façon anormale : " + PREFIXE;

  struct Cas {
    const char* nom;
    std::function<std::string()> extraire;
    std::string attendu;
  };
  const Cas cas[] = {
      {"zip d'une entrée",
       [&] {
         return zip({{PREFIXE + "avant", "a"}, bombe}, petite);
       },
       trop + "whisper-cli"},
      {"zip de trois entrées",
       [&] {
         return zip({petit, nomme(petit, "b"), nomme(petit, "c")}, petite);
       },
       trop + "c"},
      {"tar d'une entrée",
       [&] {
         return tar({{PREFIXE + "avant", T::Fichier, "a"}, {PREFIXE + "whisper-cli", T::Fichier, deux_mo}}, petite);
       },
       trop + "whisper-cli"},
      {"tar de trois entrées",
       [&] {
         return tar({{PREFIXE + "a", T::Fichier, quatre_cents_ko},
                     {PREFIXE + "b", T::Fichier, quatre_cents_ko},
                     {PREFIXE + "c", T::Fichier, quatre_cents_ko}},
                    petite);
       },
       trop + "c"},
      {"zip trop compressé", [&] { return zip({bombe}, sans_franchise); }, anormal + "whisper-cli"},
      {"zip d'entrées chacune sous la franchise",
       [&] {
         std::vector<EntreeZip> entrees;
         for (int i = 0; i < 20; ++i) entrees.push_back(nomme(bombe, "e" + std::to_string(i)));
         for (auto& e : entrees) e.contenu = zeros(60 << 10);
         // Each below the allowance, their sum far above ten times the archive.
         LimitesExtraction serree = sans_franchise;
         serree.rapport_max = 10;
         return zip(entrees, serree);
       },
       anormal + "e1"},
      {"tar trop compressé",
       [&] {
         return tar({{PREFIXE + "whisper-cli", T::Fichier, deux_mo}}, sans_franchise);
       },
       anormal + "whisper-cli"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    vider_cible();
    EXPECT_EQ(c.extraire(), c.attendu);
    EXPECT_TRUE(fs::is_empty(cible));
  }
  // Within the limits, the same archives are written whole.
  vider_cible();
  EXPECT_EQ(zip({bombe}), "succès");
  EXPECT_EQ(fs::file_size(cible / "whisper-cli"), deux_mo.size());
  EXPECT_EQ(tar({{PREFIXE + "whisper-cli", T::Fichier, deux_mo}}), "succès");
  EXPECT_EQ(fs::file_size(cible / "whisper-cli"), deux_mo.size());
}

// Under a file size limit equal to the archive's, writing up to the end
// before counting would fail with "File too large": the refusal comes first.
TEST_F(ArchivesTrompeuses, RefuseAvantDEcrireLaLimite) {
  LimitesExtraction limites;
  limites.octets_max = 1 << 20;
  const std::string deux_mo = zeros(2 << 20);
  auto bombe = EntreeZip{PREFIXE + "whisper-cli", deux_mo};
  bombe.compresser = true;
  bombe.taille_annoncee = 1000;  // its record lies: only the count while writing can stop it
  const auto sous_limite = [&](TypeArchive type) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limite{limites.octets_max, limites.octets_max};
    ::setrlimit(RLIMIT_FSIZE, &limite);
    std::cerr << texte(extraire_archive_moteur(archive, cible, fiche(type), limites)) << std::endl;
    std::exit(0);
  };
  ecrire_tar_gz(archive, {{PREFIXE + "whisper-cli", T::Fichier, deux_mo}});
  EXPECT_EXIT(sous_limite(TypeArchive::TarGz), ::testing::ExitedWithCode(0),
              "L’archive dépasse la taille permise une fois décompressée : " + PREFIXE + "whisper-cli");
  ecrire_zip(archive, {bombe});
  EXPECT_EXIT(sous_limite(TypeArchive::Zip), ::testing::ExitedWithCode(0),
              "Extraction interrompue : " + PREFIXE + "whisper-cli: content longer than its directory record");
}

TEST_F(ArchivesTrompeuses, DossierSansDroitsRetirableEtReinstallable) {
  const std::vector<EntreeTar> entrees = {{PREFIXE + "verrou/", T::Dossier, "", 0},
                                          {PREFIXE + "verrou/fichier", T::Fichier, "f", 0},
                                          {PREFIXE + "whisper-cli", T::Fichier, "m", 0755}};
  for (int fois = 0; fois < 2; ++fois) {
    SCOPED_TRACE(fois);
    ASSERT_EQ(tar(entrees), "succès");
    EXPECT_EQ(fs::status(cible / "verrou").permissions(), fs::perms::owner_all);
    std::error_code erreur;
    fs::remove_all(cible, erreur);
    ASSERT_FALSE(erreur) << erreur.message();
    fs::create_directory(cible);
  }
  // A refusal after such a folder still empties the target.
  auto refusee = entrees;
  refusee.push_back({PREFIXE + "../evasion", T::Fichier, "x"});
  EXPECT_EQ(tar(refusee), "L’archive contient un chemin dangereux : " + PREFIXE + "../evasion");
  EXPECT_TRUE(fs::is_empty(cible));
}

}  // namespace
}  // namespace zelto::test
