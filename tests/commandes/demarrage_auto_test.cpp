// The autostart entry on disk: a desktop entry that the desktop's own parser
// turns back into this program's path and "--autostart", and the commands'
// answers when the folder refuses a change.
#include <gio/gdesktopappinfo.h>

#include <fmt/format.h>

#include <filesystem>

#include "commun.hpp"
#include "telechargement/commun.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the autostart entry by using it: desktop-file-validate reads it, GIO launches it, and the
// launched script records what it received. Other cases drive the same service through the
// commands while its folder is absent, replaced by a file or made immutable, and compare the
// answers with the disk. The paths are derived from the temporary tree in `donnees`, so the entry
// is written there. The last cases cover argument quoting and an environment without a home
// folder.
class Demarrage : public ::testing::Test {
 protected:
  fs::path dossier() const { return donnees.racine() / "config" / "autostart"; }
  fs::path entree() const { return dossier() / "org.malvorenta.zelto.desktop"; }

  // A program that writes its arguments, one per line, next to itself.
  fs::path programme(const std::string& nom_dossier) {
    const fs::path chemin = donnees.racine() / nom_dossier / "zelto";
    fs::create_directories(chemin.parent_path());
    // `$0` is written before the arguments, so the test also sees the path used for the launch.
    // The output goes beside the script whatever the working directory is.
    ecrire(chemin,
           "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/arguments\"\n");
    // The launch runs the file directly, which needs the execute permission.
    fs::permissions(chemin, fs::perms::owner_all);
    return chemin;
  }

  DonneesFactices donnees;
};

TEST_F(Demarrage, EntreeValideQuiLanceLeProgrammeAvecAutostart) {
  // The last name gathers characters that are special to a shell or to the Exec key. "$HOME" has
  // to arrive as these five characters, not as the value of the variable.
  for (const std::string nom : {"simple", "avec des espaces", "guillemets \" ' ` $HOME \\ ; & (x) #~ é"}) {
    SCOPED_TRACE(nom);
    const fs::path chemin = programme(nom);
    EntreeDemarrageAutomatique service(chemin, {"--autostart"});
    ASSERT_TRUE(service.activer());
    EXPECT_EQ(service.est_active(), true);

    const auto validation = executer({"desktop-file-validate", entree().string()});
    EXPECT_EQ(validation.statut, 0) << validation.sortie << validation.erreur;
    // The validator can print warnings or hints and still exit with 0, so the output must be empty
    // too.
    EXPECT_EQ(validation.sortie + validation.erreur, "");

    // The desktop's own reading of the Exec key, then a launch.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entree().c_str());
    ASSERT_NE(info, nullptr);
    GError* erreur = nullptr;
    const bool lance = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &erreur);
    EXPECT_TRUE(lance) << (erreur ? erreur->message : "");
    g_clear_error(&erreur);
    g_object_unref(info);
    const fs::path sortie = chemin.parent_path() / "arguments";
    // The launch returns once the process has started, not when it has ended. The script's
    // redirection creates the file before anything is in it, so the wait also looks for the last
    // line.
    ASSERT_TRUE(attendre_que([&] { return fs::exists(sortie) && lire(sortie).ends_with("--autostart\n"); }));
    EXPECT_EQ(lire(sortie), chemin.string() + "\n--autostart\n");
  }
  // Three programs were enabled in turn, yet one file remains: each activation replaces the same
  // entry and leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier()), fs::directory_iterator()), 1);
}

TEST_F(Demarrage, CeProgrammeParDefaut) {
  const auto service = demarrage_automatique_du_programme({"--autostart"});
  ASSERT_TRUE(service->activer());
  const std::string texte = lire(entree());
  // The line breaks on both sides hold the match to the whole Exec line, with the path in quotes
  // and the argument bare.
  EXPECT_NE(texte.find(fmt::format("\nExec=\"{}\" --autostart\n", executable_courant().value().string())),
            std::string::npos)
      << texte;
}

TEST_F(Demarrage, ActiverEtDesactiverParLesCommandes) {
  ApplicationCommandes application;
  application.gerer<DemarrageAutomatique>(
      std::make_unique<EntreeDemarrageAutomatique>(programme("bin"), std::vector<std::string>{"--autostart"}));
  EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "false"}));
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}), (ReponseRecue{true, "true"}));
  EXPECT_TRUE(fs::is_regular_file(entree()));
  // Enabling twice succeeds, as does disabling an entry that is already gone further down.
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}), (ReponseRecue{true, "true"}));
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", false}}), (ReponseRecue{true, "false"}));
  EXPECT_FALSE(fs::exists(entree()));
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", false}}), (ReponseRecue{true, "false"}));
  EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "false"}));
  // Only our entry is touched.
  ecrire(dossier() / "autre.desktop", "[Desktop Entry]\n");
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}), (ReponseRecue{true, "true"}));
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", false}}), (ReponseRecue{true, "false"}));
  EXPECT_TRUE(fs::exists(dossier() / "autre.desktop"));
}

TEST_F(Demarrage, DossierQuiRefuseLeChangement) {
  ApplicationCommandes application;
  application.gerer<DemarrageAutomatique>(
      std::make_unique<EntreeDemarrageAutomatique>(programme("bin"), std::vector<std::string>{"--autostart"}));

  // A file where the folder should be: nothing can be written, nothing is enabled.
  fs::create_directories(dossier().parent_path());
  ecrire(dossier(), "pas un dossier");
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}),
            (ReponseRecue{false, "Le système a refusé l’opération : Dossier de démarrage non créé : File exists"}));
  EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "false"}));
  // With a plain file in the folder's place there can be no entry below it, so disabling has
  // nothing to remove and succeeds.
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", false}}), (ReponseRecue{true, "false"}));
  fs::remove(dossier());

  // A folder that even root cannot change: the answer follows what is on disk.
  fs::create_directories(dossier());
  {
    // The attribute lasts for this block only. Where it cannot be set, the skip leaves the test
    // and the steps below do not run.
    Immuable verrou(dossier());
    if (!verrou.pose) GTEST_SKIP() << "the immutable attribute is refused here";
    EXPECT_EQ(
        executer(application, "definir_demarrage_automatique", {{"actif", true}}),
        (ReponseRecue{false,
                      "Le système a refusé l’opération : Entrée de démarrage non écrite : Operation not permitted"}));
    EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "false"}));
  }
  // The folder accepts changes again, and this writes the entry that the next block fails to
  // remove.
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}), (ReponseRecue{true, "true"}));
  {
    Immuable verrou(dossier());
    EXPECT_EQ(
        executer(application, "definir_demarrage_automatique", {{"actif", false}}),
        (ReponseRecue{false,
                      "Le système a refusé l’opération : Entrée de démarrage non retirée : Operation not permitted"}));
    // The entry could not be removed, so it is still on disk and the answer stays true.
    EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "true"}));
  }
  // The refused changes left no partial file beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier()), fs::directory_iterator()), 1);
}

TEST(ArgumentExec, Citation) {
  // Two layers of escaping add up: quoting for the Exec key, then the string escapes of desktop
  // files. In "a\b" the single backslash becomes two by quoting and four in the file; "$x" gains
  // one backslash, written as two. A percent sign is doubled because it starts a field code, and
  // that alone calls for no quotes.
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"--autostart", "--autostart"},
      {"a b", "\"a b\""},
      {"", "\"\""},
      {"100%", "100%%"},
      {"$x", "\"\\\\$x\""},
      {"a\\b", "\"a\\\\\\\\b\""},
      {"dit \"oui\"", "\"dit \\\\\"oui\\\\\"\""},
      {"ligne\nsuivante", "\"ligne\\nsuivante\""},
      {"é", "é"},
  };
  for (const auto& [argument, attendu] : cas) EXPECT_EQ(argument_exec(argument), attendu) << argument;
  // A control character and a byte that cannot occur in UTF-8 have no written form here, so no
  // value is returned.
  EXPECT_FALSE(argument_exec("\x01").has_value());
  EXPECT_FALSE(argument_exec("\xff").has_value());
  EXPECT_FALSE(texte_entree_demarrage("relatif/zelto", {}).has_value());
}

TEST(DemarrageSansDossier, SansHome) {
  VariableTemporaire home("HOME", std::nullopt), xdg("XDG_CONFIG_HOME", std::nullopt);
  // Building the service succeeds without a home folder; the missing variable is reported by each
  // call.
  EntreeDemarrageAutomatique service("/usr/bin/zelto", {"--autostart"});
  EXPECT_EQ(service.est_active().error(), "Variable HOME absente.");
  EXPECT_EQ(service.activer().error(), "Variable HOME absente.");
  EXPECT_EQ(service.desactiver().error(), "Variable HOME absente.");
}

}  // namespace
}  // namespace zelto::test
