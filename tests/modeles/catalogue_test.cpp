// Catalogue rows, lookups and the locations derived from them.
#include <gtest/gtest.h>

#include "commun/systeme.hpp"
#include "modeles/catalogue.hpp"
#include "support/donnees_factices.hpp"

namespace zelto::test {
namespace {

// Pins the model and engine tables row by row, then checks what is computed from them: lookups by
// identifier, the archive type read from an address, and paths on disk. Row order matters, since
// later tests take small, medium and the single engine by index. Path functions give either a
// value or an error text, so they are tried with a data folder, then with the environment
// variables that locate it removed. An embedded engine is the exception, as its path needs neither
// variable.
TEST(Catalogue, LignesDansLOrdre) {
  // Stops the test here on a wrong count, because the loop below indexes three rows.
  ASSERT_EQ(CATALOGUE_MODELES.size(), 3u);
  // The descriptions are shown on the page as they stand: French with its accents.
  const std::tuple<std::string, std::string, std::string, std::uint64_t, std::string> attendus[] = {
      {"small", "Small", "ggml-small.bin", 487601967,
       "Le plus rapide, et le plus léger à télécharger. Suffisant pour dicter des phrases courtes."},
      {"medium", "Medium", "ggml-medium.bin", 1533763059,
       "Le bon compromis entre précision et rapidité pour un usage quotidien."},
      {"large-v3", "Large v3", "ggml-large-v3.bin", 3095033483,
       "Le plus précis, mais lourd à télécharger et plus lent à la transcription."},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& fiche = CATALOGUE_MODELES[i];
    const auto& [identifiant, nom, fichier, taille, description] = attendus[i];
    EXPECT_EQ(fiche.identifiant, identifiant);
    EXPECT_EQ(fiche.nom, nom);
    EXPECT_EQ(fiche.fichier, fichier);
    // The size needs 64 bits: 3095033483 for large-v3 is above 2147483647, the signed 32-bit
    // limit.
    EXPECT_EQ(fiche.taille, taille);
    EXPECT_EQ(fiche.description, description);
    // The file name is the last segment of the download address.
    EXPECT_TRUE(fiche.url.starts_with("https://"));
    // The slash makes the whole last segment match; without it, an address ending in
    // `x-ggml-small.bin` would pass too.
    EXPECT_TRUE(fiche.url.ends_with("/" + fiche.fichier));
    EXPECT_EQ(fiche.empreinte.size(), 64u);
    // Lowercase digits only, the form in which file digests are computed and compared as text.
    EXPECT_EQ(fiche.empreinte.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  ASSERT_EQ(CATALOGUE_MOTEURS.size(), 1u);
  const auto& moteur = CATALOGUE_MOTEURS[0];
  EXPECT_EQ(moteur.identifiant, "linux-x64-cpu");
  // The page never says "moteur": the engine is "programme" there.
  EXPECT_EQ(moteur.description,
            "Fonctionne sur toutes les machines. C’est le seul programme publié pour Linux aujourd’hui.");
  EXPECT_EQ(moteur.prefixe, "whisper-bin-ubuntu-x64/");
  EXPECT_EQ(moteur.executable, "whisper-cli");
  EXPECT_EQ(moteur.taille, 9793438u);
  EXPECT_TRUE(moteur.url.ends_with("/b5130/whisper-bin-ubuntu-x64.tar.gz"));
  EXPECT_EQ(moteur.empreinte.size(), 64u);
  EXPECT_FALSE(moteur.embarque);
  EXPECT_TRUE(moteur.disponible);
  EXPECT_EQ(type_archive(moteur), TypeArchive::TarGz);
}

TEST(Catalogue, RechercheExacte) {
  // Compares addresses: a lookup returns the table's own row, not a copy.
  EXPECT_EQ(fiche_modele("medium"), &CATALOGUE_MODELES[1]);
  EXPECT_EQ(fiche_moteur("linux-x64-cpu"), &CATALOGUE_MOTEURS[0]);
  // No case folding, trimming or prefix search: `large` does not find `large-v3`.
  for (const char* texte : {"Small", "SMALL", " small", "small ", "", "tiny", "large"}) {
    SCOPED_TRACE(texte);
    EXPECT_EQ(fiche_modele(texte), nullptr);
  }
  EXPECT_EQ(fiche_moteur("Linux-x64-cpu"), nullptr);
  EXPECT_EQ(&moteur_choisi(), &CATALOGUE_MOTEURS[0]);
}

TEST(Catalogue, TypeArchive) {
  // Only a final `.tar.gz`, in whatever case, gives TarGz; the rest falls back to Zip, even `.tgz`
  // or an address with a query after the suffix. `gz` is shorter than the suffix itself, so the
  // test of the ending must cope with that.
  const std::pair<const char*, TypeArchive> cas[] = {
      {"https://h/a.tar.gz", TypeArchive::TarGz},
      {"https://h/a.TAR.GZ", TypeArchive::TarGz},
      {"https://h/a.Tar.Gz", TypeArchive::TarGz},
      {"https://h/a.zip", TypeArchive::Zip},
      {"https://h/a.tgz", TypeArchive::Zip},
      {"https://h/a.tar.gz?x=1", TypeArchive::Zip},
      {"gz", TypeArchive::Zip},
  };
  for (const auto& [url, type] : cas) {
    SCOPED_TRACE(url);
    FicheMoteur fiche;
    fiche.url = url;
    EXPECT_EQ(type_archive(fiche), type);
  }
}

TEST(Catalogue, Chemins) {
  DonneesFactices donnees;
  const auto& small = CATALOGUE_MODELES[0];
  EXPECT_EQ(dossier_modeles().value(), donnees.modeles());
  EXPECT_EQ(dossier_moteurs().value(), donnees.donnees() / "moteurs");
  EXPECT_EQ(chemin_fichier_modele("ggml-small.bin").value(), donnees.modeles() / "ggml-small.bin");
  // The suffix is added after the full file name, `.bin` included, so the partial file and the
  // marker sit beside the model without taking its name.
  EXPECT_EQ(chemin_partiel_modele(small).value(), donnees.modeles() / "ggml-small.bin.partiel");
  EXPECT_EQ(chemin_marque_verifiee(small).value(), donnees.modeles() / "ggml-small.bin.verifie");
  EXPECT_EQ(dossier_moteur(moteur_choisi()).value(), donnees.moteur());
  EXPECT_EQ(chemin_executable_moteur(moteur_choisi()).value(), donnees.moteur() / "whisper-cli");
  // The engine's marker lies inside its own folder, unlike a model's.
  EXPECT_EQ(chemin_marque_installation(moteur_choisi()).value(), donnees.moteur() / "installe.empreinte");
}

TEST(Catalogue, SansDossierDeDonnees) {
  // Both are removed because, by the XDG convention, XDG_DATA_HOME alone is enough to locate a
  // data folder.
  VariableTemporaire home("HOME", std::nullopt), donnees("XDG_DATA_HOME", std::nullopt);
  const std::string erreur = "Variable HOME absente.";
  // The message must come through each derived path unchanged, with nothing added in front.
  EXPECT_EQ(chemin_fichier_modele("ggml-small.bin").error(), erreur);
  EXPECT_EQ(chemin_partiel_modele(CATALOGUE_MODELES[0]).error(), erreur);
  EXPECT_EQ(chemin_marque_verifiee(CATALOGUE_MODELES[0]).error(), erreur);
  EXPECT_EQ(dossier_moteur(moteur_choisi()).error(), erreur);
  EXPECT_EQ(chemin_marque_installation(moteur_choisi()).error(), erreur);
}

TEST(Catalogue, MoteurEmbarqueALaPlaceDuProgramme) {
  VariableTemporaire home("HOME", std::nullopt), donnees("XDG_DATA_HOME", std::nullopt);
  // A copy, so that setting the flag leaves the shared table row as it is for the other tests.
  FicheMoteur fiche = moteur_choisi();
  fiche.embarque = true;
  // Beside the running executable, whatever the data folder says.
  const auto attendu = executable_courant().value().parent_path() / "moteur";
  // Getting a value at all with both variables removed shows that the data folder is not
  // consulted.
  EXPECT_EQ(dossier_moteur(fiche).value(), attendu);
  EXPECT_EQ(chemin_marque_installation(fiche).value(), attendu / "installe.empreinte");
}

}  // namespace
}  // namespace zelto::test
