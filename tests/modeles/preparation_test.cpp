// The presence check before each transcription, in its order, with its texts.
#include <gtest/gtest.h>

#include <functional>

#include "modeles/preparation.hpp"
#include "support/donnees_factices.hpp"

namespace zelto::test {
namespace {

using Cas = ErreurPreparation::Cas;

// Checks that preparer_transcription either returns the two paths a transcription needs or the
// first obstacle it meets. Each row installs a model, an engine, both or neither in a fresh
// DonneesFactices, then asks for a model by its identifier. The obstacles have a fixed order: an
// unknown identifier, then a missing model file, then a missing engine. The last test turns each
// kind of error into the French sentence that goes with it.
TEST(Preparation, OrdreEtCas) {
  struct Exemple {
    const char* nom;
    std::string identifiant;
    std::function<void(DonneesFactices&)> installer;
    std::optional<ErreurPreparation> erreur;  // none: success
  };
  // Ten bytes are enough: this check wants the model file to be there and does not compare its
  // size with the catalogue.
  auto modele = [](DonneesFactices& d) { d.creer_modele("ggml-small.bin", 10); };
  auto moteur = [](DonneesFactices& d) { d.installer_moteur("exit 0\n"); };
  auto les_deux = [=](DonneesFactices& d) {
    modele(d);
    moteur(d);
  };
  // The order shows where several things are wrong at once: with nothing installed the answer is
  // ModeleAbsent, not MoteurAbsent, and " small" is ModeleInconnu although both files are there.
  // Identifiers are compared exactly, without trimming or folding case.
  const Exemple exemples[] = {
      {"casse différente", "Small", les_deux, ErreurPreparation{Cas::ModeleInconnu, "Small"}},
      {"espace devant", " small", les_deux, ErreurPreparation{Cas::ModeleInconnu, " small"}},
      {"vide", "", les_deux, ErreurPreparation{Cas::ModeleInconnu, ""}},
      {"rien d'installé", "small", [](DonneesFactices&) {}, ErreurPreparation{Cas::ModeleAbsent, "small"}},
      {"moteur seul", "small", moteur, ErreurPreparation{Cas::ModeleAbsent, "small"}},
      {"autre modèle présent", "medium", les_deux, ErreurPreparation{Cas::ModeleAbsent, "medium"}},
      {"dossier à la place du modèle", "small",
       [=](DonneesFactices& d) {
         moteur(d);
         // A directory with the right name exists but is not a regular file, so it counts as
         // absent.
         std::filesystem::create_directories(d.modeles() / "ggml-small.bin");
       },
       ErreurPreparation{Cas::ModeleAbsent, "small"}},
      {"téléchargement en cours seulement", "small",
       [=](DonneesFactices& d) {
         moteur(d);
         d.creer_modele("ggml-small.bin.partiel", 10);
       },
       ErreurPreparation{Cas::ModeleAbsent, "small"}},
      {"lien cassé", "small",
       [=](DonneesFactices& d) {
         moteur(d);
         std::filesystem::create_directories(d.modeles());
         // The target is relative to the models directory, where nothing is called "absent", so
         // the link leads nowhere.
         std::filesystem::create_symlink("absent", d.modeles() / "ggml-small.bin");
       },
       ErreurPreparation{Cas::ModeleAbsent, "small"}},
      {"modèle sans moteur", "small", modele, ErreurPreparation{Cas::MoteurAbsent, ""}},
      {"dossier à la place du moteur", "small",
       [=](DonneesFactices& d) {
         modele(d);
         std::filesystem::create_directories(d.moteur() / "whisper-cli");
       },
       ErreurPreparation{Cas::MoteurAbsent, ""}},
      {"les deux", "small", les_deux, std::nullopt},
      {"lien vers un fichier", "small",
       [=](DonneesFactices& d) {
         moteur(d);
         const auto cible = d.creer_modele("ailleurs.bin", 3);
         std::filesystem::create_symlink(cible, d.modeles() / "ggml-small.bin");
       },
       std::nullopt},
      {"moteur non exécutable", "small",
       [=](DonneesFactices& d) {
         modele(d);
         // The missing execute bit is not looked at here; it only shows when the engine is
         // started.
         d.installer_moteur("exit 0\n", 0644);
       },
       std::nullopt},
  };
  for (const auto& e : exemples) {
    SCOPED_TRACE(e.nom);
    DonneesFactices donnees;
    e.installer(donnees);
    const auto resultat = preparer_transcription(e.identifiant);
    if (e.erreur) {
      // Has to be an ASSERT: calling error() on a result that holds a value is undefined
      // behaviour.
      ASSERT_FALSE(resultat.has_value());
      EXPECT_EQ(resultat.error(), *e.erreur);
    } else {
      ASSERT_TRUE(resultat.has_value());
      // In the link row this is the path of the link itself, not of the file it points to.
      EXPECT_EQ(resultat->chemin_modele, donnees.modeles() / "ggml-small.bin");
      EXPECT_EQ(resultat->chemin_executable, donnees.moteur() / "whisper-cli");
    }
  }
}

TEST(Preparation, SansDossierDeDonnees) {
  VariableTemporaire home("HOME", std::nullopt), donnees("XDG_DATA_HOME", std::nullopt);
  // Without a data directory no path can be formed, and a known identifier is then reported as a
  // missing model. The catalogue is still consulted first, so "tiny" stays unknown.
  EXPECT_EQ(preparer_transcription("small").error(), (ErreurPreparation{Cas::ModeleAbsent, "small"}));
  EXPECT_EQ(preparer_transcription("tiny").error(), (ErreurPreparation{Cas::ModeleInconnu, "tiny"}));
}

TEST(Preparation, TextesFrancais) {
  // The identifier goes into the sentence as it was typed, even when empty. For the two engine
  // errors it plays no part in the text.
  const std::pair<ErreurPreparation, std::string> cas[] = {
      {{Cas::ModeleInconnu, "Small"}, "Le modèle « Small » n’existe pas. Choisissez-en un dans les réglages."},
      {{Cas::ModeleInconnu, ""}, "Le modèle «  » n’existe pas. Choisissez-en un dans les réglages."},
      {{Cas::ModeleAbsent, "medium"},
       "Le modèle « medium » n’est pas téléchargé. Ouvrez les réglages pour l’installer."},
      {{Cas::AucunMoteur, ""}, "Aucun programme de transcription n’est disponible sur ce système."},
      {{Cas::MoteurAbsent, ""},
       "Le programme de transcription n’est pas installé. Ouvrez les réglages pour l’installer."},
  };
  for (const auto& [erreur, texte] : cas) EXPECT_EQ(texte_erreur_preparation(erreur), texte);
}

}  // namespace
}  // namespace zelto::test
