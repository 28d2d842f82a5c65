// The test catalogue file of zelto-pilotable.
#include <gtest/gtest.h>

#include "application/catalogues_essai.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

// Feeds JSON text, then a file on disk, to the catalogue reader and checks how given rows combine
// with the built-in tables. Rows are matched by `identifiant`, and keys left out come from the
// matching built-in row. Successful results are asserted before their rows are read, since a
// failed one holds only an error text.
TEST(CataloguesEssai, LignesChangeesOuNouvelles) {
  const auto lus = lire_catalogues_essai(R"({
    "modeles": [{"identifiant": "small", "url": "https://127.0.0.1:8443/fichier/ggml-small.bin", "taille": 12,
                 "empreinte": "ab"},
                {"identifiant": "essai", "fichier": "ggml-essai.bin", "taille": 3}]})");
  ASSERT_TRUE(lus) << lus.error();
  // The given list replaces the built-in one: built-in models it does not name are absent from the
  // result.
  ASSERT_EQ(lus->modeles.size(), 2u);
  // Given keys changed, the others kept from the built-in row.
  EXPECT_EQ(lus->modeles[0].url, "https://127.0.0.1:8443/fichier/ggml-small.bin");
  EXPECT_EQ(lus->modeles[0].taille, 12u);
  EXPECT_EQ(lus->modeles[0].empreinte, "ab");
  EXPECT_EQ(lus->modeles[0].nom, CATALOGUE_MODELES[0].nom);
  EXPECT_EQ(lus->modeles[0].fichier, CATALOGUE_MODELES[0].fichier);
  EXPECT_EQ(lus->modeles[1].identifiant, "essai");
  // No built-in row is named "essai", so a key left out has nothing to inherit and stays empty.
  EXPECT_EQ(lus->modeles[1].nom, "");
  // The engines, not given, stay the built-in ones.
  ASSERT_EQ(lus->moteurs.size(), 1u);
  EXPECT_EQ(lus->moteurs[0].url, CATALOGUE_MOTEURS[0].url);

  EXPECT_FALSE(lire_catalogues_essai("[]"));
  // One unusable row refuses the whole text, here a row without the `identifiant` needed for
  // matching.
  EXPECT_FALSE(lire_catalogues_essai(R"({"moteurs": [{"url": "x"}]})"));
  EXPECT_FALSE(lire_catalogues_essai(R"({"modeles": [{"identifiant": "small", "taille": "douze"}]})"));
  EXPECT_FALSE(lire_catalogues_essai("{"));

  DossierTemporaire dossier;
  ecrire(dossier / "catalogue.json",
         R"({"moteurs": [{"identifiant": "linux-x64-cpu", "url": "https://127.0.0.1/m.zip"}]})");
  const auto charges = charger_catalogues_essai(dossier / "catalogue.json");
  ASSERT_TRUE(charges) << charges.error();
  EXPECT_EQ(charges->moteurs[0].url, "https://127.0.0.1/m.zip");
  EXPECT_EQ(charges->moteurs[0].executable, CATALOGUE_MOTEURS[0].executable);
  EXPECT_EQ(charger_catalogues_essai(dossier / "absent.json").error(),
            (dossier / "absent.json").string() + " : No such file or directory");
}

}  // namespace
}  // namespace zelto::test
