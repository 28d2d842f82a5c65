// Folder resolution from the environment, and the move of the former
// identifier's folders, in private temporary folders.
#include <gtest/gtest.h>

#include "reglages/dossiers.hpp"
#include "reglages/reglages.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

// Checks how the settings and data folders are resolved from HOME and the two XDG variables, then
// how folders kept under the former identifier are moved to the current one. The resolution table
// sets or unsets the three variables for each case, an empty optional meaning unset, and compares
// either the path or the error text. The fixture points HOME at a temporary folder, so the whole
// move runs on real folders. The last tests call the single-folder move directly and read the
// notes it appends.
struct Environnement {
  std::optional<std::string> home, xdg_config, xdg_data;
};

TEST(Dossiers, ResolutionDepuisLEnvironnement) {
  struct Cas {
    const char* nom;
    Environnement env;
    std::string configuration;  // expected path, or the error text
    std::string donnees;
  };
  const std::string id = IDENTIFIANT_APPLICATION;
  // An empty or non-UTF-8 XDG value falls back to HOME, whereas a relative one is kept as given.
  // An empty HOME counts as present and yields a relative path; an unset or non-UTF-8 one is an
  // error unless XDG answers first.
  const Cas cas[] = {
      {"HOME seul", {"/h", {}, {}}, "/h/.config/" + id, "/h/.local/share/" + id},
      {"HOME avec barre finale", {"/h/", {}, {}}, "/h/.config/" + id, "/h/.local/share/" + id},
      {"XDG prioritaires", {"/h", "/c", "/d"}, "/c/" + id, "/d/" + id},
      {"XDG terminé par une barre", {"/h", "/c/", "/d/"}, "/c/" + id, "/d/" + id},
      {"XDG vides", {"/h", "", ""}, "/h/.config/" + id, "/h/.local/share/" + id},
      {"XDG relatifs", {"/h", "rel/c", "rel/d"}, "rel/c/" + id, "rel/d/" + id},
      {"XDG non UTF-8", {"/h", "/c\xff", "/d\xfe"}, "/h/.config/" + id, "/h/.local/share/" + id},
      {"HOME vide", {"", {}, {}}, ".config/" + id, ".local/share/" + id},
      {"sans HOME", {{}, {}, {}}, "Variable HOME absente.", "Variable HOME absente."},
      {"HOME non UTF-8", {"/h\xff", {}, {}}, "Variable HOME absente.", "Variable HOME absente."},
      {"sans HOME mais avec XDG", {{}, "/c", "/d"}, "/c/" + id, "/d/" + id},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // All three variables are set or unset for each row, so neither the machine's own environment
    // nor the previous row can decide a result.
    VariableTemporaire home("HOME", c.env.home), config("XDG_CONFIG_HOME", c.env.xdg_config),
        data("XDG_DATA_HOME", c.env.xdg_data);
    const auto configuration = dossier_configuration(id);
    const auto donnees = dossier_donnees(id);
    EXPECT_EQ(configuration ? configuration->string() : configuration.error(), c.configuration);
    EXPECT_EQ(donnees ? donnees->string() : donnees.error(), c.donnees);
  }
}

class Reprise : public ::testing::Test {
 protected:
  // Returns what the whole move printed on standard error; an empty string means that nothing was
  // reported.
  std::string reprendre() {
    ::testing::internal::CaptureStderr();
    reprendre_anciens_dossiers();
    return ::testing::internal::GetCapturedStderr();
  }
  fs::path donnees(const char* id) { return home / ".local/share" / id; }
  fs::path configuration(const char* id) { return home / ".config" / id; }

  // Declared before the variables because h reads its path while being initialised.
  DossierTemporaire home;
  VariableTemporaire h{"HOME", home.chemin().string()};
  VariableTemporaire c{"XDG_CONFIG_HOME", std::nullopt};
  VariableTemporaire d{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(Reprise, SeulLAncienDossierDeDonneesExiste) {
  fs::create_directories(donnees(ANCIEN_IDENTIFIANT));
  ecrire(donnees(ANCIEN_IDENTIFIANT) / "historique.json", "[]");

  EXPECT_EQ(reprendre(), "données repris depuis " + donnees(ANCIEN_IDENTIFIANT).string() + "\n");
  EXPECT_EQ(lire(donnees(IDENTIFIANT_APPLICATION) / "historique.json"), "[]");
  EXPECT_FALSE(fs::exists(donnees(ANCIEN_IDENTIFIANT)));
  // A side with no former folder is left alone: no empty settings folder may appear.
  EXPECT_FALSE(fs::exists(configuration(IDENTIFIANT_APPLICATION)));
  // The next start finds the new folder and says nothing.
  EXPECT_EQ(reprendre(), "");
}

TEST_F(Reprise, LesDeuxPairesDonneesDAbord) {
  fs::create_directories(donnees(ANCIEN_IDENTIFIANT));
  fs::create_directories(configuration(ANCIEN_IDENTIFIANT));
  // The order of the two lines is part of the expected output, data before settings.
  EXPECT_EQ(reprendre(), "données repris depuis " + donnees(ANCIEN_IDENTIFIANT).string() + "\nréglages repris depuis " +
                             configuration(ANCIEN_IDENTIFIANT).string() + "\n");
  EXPECT_TRUE(fs::is_directory(donnees(IDENTIFIANT_APPLICATION)));
  EXPECT_TRUE(fs::is_directory(configuration(IDENTIFIANT_APPLICATION)));
}

TEST_F(Reprise, RienNeBougeQuandLeNouveauExisteOuQueLAncienNEstPasUnDossier) {
  fs::create_directories(configuration(ANCIEN_IDENTIFIANT));
  fs::create_directories(home / ".config");
  // The settings side is blocked by a plain file at the new path, since whatever exists there must
  // not be replaced.
  ecrire(configuration(IDENTIFIANT_APPLICATION), "un fichier occupe la place");
  fs::create_directories(home / ".local/share");
  // The data side is blocked the other way round: the new path is free, but the old one is not a
  // folder.
  ecrire(donnees(ANCIEN_IDENTIFIANT), "un fichier");

  EXPECT_EQ(reprendre(), "");
  EXPECT_TRUE(fs::is_directory(configuration(ANCIEN_IDENTIFIANT)));
  EXPECT_TRUE(fs::is_regular_file(donnees(ANCIEN_IDENTIFIANT)));
  EXPECT_FALSE(fs::exists(donnees(IDENTIFIANT_APPLICATION)));
}

TEST_F(Reprise, UnLienVersUnDossierEstRepris) {
  fs::create_directories(home / "ailleurs");
  fs::create_directories(home / ".local/share");
  fs::create_directory_symlink(home / "ailleurs", donnees(ANCIEN_IDENTIFIANT));
  EXPECT_EQ(reprendre(), "données repris depuis " + donnees(ANCIEN_IDENTIFIANT).string() + "\n");
  // The link itself is renamed and its target stays where it was, so the new path must still be a
  // symlink.
  EXPECT_TRUE(fs::is_symlink(donnees(IDENTIFIANT_APPLICATION)));
}

TEST(RepriseSansHome, RienNEstEcrit) {
  VariableTemporaire h("HOME", std::nullopt), c("XDG_CONFIG_HOME", std::nullopt), d("XDG_DATA_HOME", std::nullopt);
  ::testing::internal::CaptureStderr();
  reprendre_anciens_dossiers();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(RepriseDossier, ParentCreeAvantLeRenommage) {
  DossierTemporaire tmp;
  fs::create_directories(tmp / "ancien");
  // Neither a nor a/b exists yet, and a rename does not create missing parents.
  const auto nouveau = tmp / "a/b/nouveau";
  std::vector<std::string> notes;
  reprendre_dossier("données", tmp / "ancien", nouveau, notes);
  EXPECT_EQ(notes, std::vector<std::string>{"données repris depuis " + (tmp / "ancien").string()});
  EXPECT_TRUE(fs::is_directory(nouveau));
}

TEST(RepriseDossier, ParentImpossibleACreer) {
  DossierTemporaire tmp;
  fs::create_directories(tmp / "ancien");
  ecrire(tmp / "fichier", "");
  std::vector<std::string> notes;
  // A regular file stands where a parent folder is needed, so creating fichier/sous fails; the
  // note names that parent, not the final folder.
  reprendre_dossier("réglages", tmp / "ancien", tmp / "fichier/sous/nouveau", notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "reprise des réglages impossible : " + (tmp / "fichier/sous").string() + " : Not a directory");
  EXPECT_TRUE(fs::is_directory(tmp / "ancien"));
}

TEST(RepriseDossier, RenommageRefuseEntreDeuxSystemesDeFichiers) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm on this machine";
  DossierTemporaire tmp;
  char modele[] = "/dev/shm/zelto-test-XXXXXX";
  ASSERT_NE(::mkdtemp(modele), nullptr);
  // A rename cannot cross file systems, so this case needs the temporary folder to lie elsewhere
  // than on /dev/shm.
  const fs::path ancien = modele;
  const auto nouveau = tmp / "nouveau";
  std::vector<std::string> notes;
  reprendre_dossier("données", ancien, nouveau, notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "reprise des données impossible : " + ancien.string() + " vers " + nouveau.string() +
                          " : Invalid cross-device link");
  EXPECT_TRUE(fs::is_directory(ancien));
  EXPECT_FALSE(fs::exists(nouveau));
  // This folder lies outside tmp, so it is removed by hand.
  fs::remove_all(ancien);
}

TEST(RepriseDossier, DossierNonResoluSansNote) {
  DossierTemporaire tmp;
  fs::create_directories(tmp / "ancien");
  std::vector<std::string> notes;
  // One side is unresolved in each call, first the old folder and then the new one; either is
  // enough to stop without a note.
  reprendre_dossier("données", std::unexpected(std::string("Variable HOME absente.")), tmp / "nouveau", notes);
  reprendre_dossier("données", tmp / "ancien", std::unexpected(std::string("Variable HOME absente.")), notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(fs::is_directory(tmp / "ancien"));
}

}  // namespace
}  // namespace zelto::test
