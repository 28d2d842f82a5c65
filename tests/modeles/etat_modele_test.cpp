// The state of a catalogue model as read from the disk.
#include <gtest/gtest.h>

#include <functional>

#include "modeles/etat_modele.hpp"
#include "support/donnees_factices.hpp"

namespace zelto::test {
namespace {

// Checks how a model's state is worked out from the files in the models directory and from the
// identifier of the chosen model. The table test gives each row a fresh DonneesFactices, lets the
// row install its files, then compares the whole EtatModele. etat_modele is given a catalogue row
// and the chosen identifier but no path, so the fixture has to exist and be filled before the
// call. The last test goes through etats_modeles, which finds the chosen model by itself.
const std::string EMPREINTE_SMALL = "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b";

TEST(EtatModele, FichiersSurLeDisque) {
  const auto& small = CATALOGUE_MODELES[0];
  const std::uint64_t taille = small.taille;
  struct Cas {
    const char* nom;
    std::function<void(DonneesFactices&)> installer;
    std::uint64_t octets_locaux;
    bool complet, verifie, reprise_possible;
  };
  auto complet = [=](DonneesFactices& d) { d.creer_modele("ggml-small.bin", taille); };
  // Returns an installer that runs later, inside the loop, so the content is captured by value; a
  // reference to the parameter would dangle by then.
  auto marque = [](std::string contenu) {
    return [contenu](DonneesFactices& d) { ecrire(d.modeles() / "ggml-small.bin.verifie", contenu); };
  };
  // Chains two installers in order, first a and then b, so that one row can set up a model file
  // and its mark or its partial download.
  auto et = [](auto a, auto b) {
    return [=](DonneesFactices& d) {
      a(d);
      b(d);
    };
  };
  // A file is complete only at exactly the expected size: one byte less or one byte more counts as
  // absent, and its bytes are not reported. The local bytes then come from the .partiel file, so
  // the "un octet de trop" row gives 50. A complete file wins over a partial one, and a resume
  // needs a partial file that is not empty.
  const Cas cas[] = {
      {"rien", [](DonneesFactices&) {}, 0, false, false, false},
      {"partiel seul", [](DonneesFactices& d) { d.creer_modele("ggml-small.bin.partiel", 1000); }, 1000, false, false,
       true},
      {"partiel vide", [](DonneesFactices& d) { d.creer_modele("ggml-small.bin.partiel", 0); }, 0, false, false, false},
      {"complet sans marque", complet, taille, true, false, false},
      {"complet et marqué", et(complet, marque(EMPREINTE_SMALL)), taille, true, true, false},
      {"marque entourée de blancs", et(complet, marque(" \t" + EMPREINTE_SMALL + "\n  ")), taille, true, true, false},
      {"marque en capitales", et(complet, marque("1BE3A9B2063867B937E64E2EC7483364A79917E157FA98C5D94B5C1FFFEA987B")),
       taille, true, false, false},
      {"marque d'une autre empreinte", et(complet, marque(std::string(64, '0'))), taille, true, false, false},
      {"marque pas en UTF-8", et(complet, marque(EMPREINTE_SMALL + "\xff")), taille, true, false, false},
      {"marque sans fichier complet",
       et([=](DonneesFactices& d) { d.creer_modele("ggml-small.bin", taille - 1); }, marque(EMPREINTE_SMALL)), 0, false,
       false, false},
      {"un octet de trop, avec partiel",
       et([=](DonneesFactices& d) { d.creer_modele("ggml-small.bin", taille + 1); },
          [](DonneesFactices& d) { d.creer_modele("ggml-small.bin.partiel", 50); }),
       50, false, false, true},
      {"complet et partiel", et(complet, [](DonneesFactices& d) { d.creer_modele("ggml-small.bin.partiel", 50); }),
       taille, true, false, false},
      {"lien vers le fichier complet",
       [=](DonneesFactices& d) {
         // The size is read through the link, so a link to a file of the right length is as good
         // as the file itself.
         const auto cible = d.creer_modele("ailleurs", taille);
         std::filesystem::create_symlink(cible, d.modeles() / "ggml-small.bin");
       },
       taille, true, false, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Built anew for each row, otherwise a mark or partial file of an earlier row would change the
    // next result.
    DonneesFactices donnees;
    c.installer(donnees);
    // The chosen model is "medium" throughout, which is why every row expects actif to be false.
    const EtatModele etat = etat_modele(small, "medium");
    EXPECT_EQ(etat, (EtatModele{.identifiant = "small",
                                .nom = "Small",
                                .description = small.description,
                                .taille_attendue = taille,
                                .octets_locaux = c.octets_locaux,
                                .complet = c.complet,
                                .verifie = c.verifie,
                                .reprise_possible = c.reprise_possible,
                                .actif = false}));
  }
}

// The file has exactly the expected size, 0 bytes, yet a plain size comparison must not be enough
// to call it complete.
TEST(EtatModele, TailleNulleJamaisComplete) {
  DonneesFactices donnees;
  FicheModele fiche{.identifiant = "vide", .fichier = "vide.bin", .taille = 0};
  donnees.creer_modele("vide.bin", 0);
  EXPECT_FALSE(etat_modele(fiche, "").complet);
}

TEST(EtatModele, ActifParComparaisonExacte) {
  DonneesFactices donnees;
  const auto& small = CATALOGUE_MODELES[0];
  EXPECT_TRUE(etat_modele(small, "small").actif);
  EXPECT_FALSE(etat_modele(small, "Small").actif);
  EXPECT_FALSE(etat_modele(small, "small ").actif);
}

TEST(EtatModele, SansDossierDeDonnees) {
  // Both guards are named variables so that the two environment variables stay unset until the
  // test ends.
  VariableTemporaire home("HOME", std::nullopt), donnees("XDG_DATA_HOME", std::nullopt);
  const EtatModele etat = etat_modele(CATALOGUE_MODELES[2], "large-v3");
  EXPECT_EQ(etat.octets_locaux, 0u);
  EXPECT_FALSE(etat.complet);
  EXPECT_FALSE(etat.verifie);
  EXPECT_FALSE(etat.reprise_possible);
  // Being the chosen model depends on the identifier alone, not on what the disk holds.
  EXPECT_TRUE(etat.actif);
}

TEST(EtatModele, ListeDuCatalogueAvecLeModeleDesReglages) {
  DonneesFactices donnees;
  // Seven bytes of a partial download, put on the second row to show that each state reads its own
  // file.
  donnees.creer_modele("ggml-medium.bin.partiel", 7);
  const auto etats = etats_modeles();
  // Stops here on a wrong size, since the lines below index the list.
  ASSERT_EQ(etats.size(), 3u);
  EXPECT_EQ(etats[0].identifiant, "small");
  EXPECT_EQ(etats[1].identifiant, "medium");
  EXPECT_EQ(etats[2].identifiant, "large-v3");
  EXPECT_EQ(etats[1].octets_locaux, 7u);
  // No settings file: the default model is the chosen one.
  EXPECT_TRUE(etats[0].actif);
  EXPECT_FALSE(etats[1].actif);
  EXPECT_FALSE(etats[2].actif);
}

}  // namespace
}  // namespace zelto::test
