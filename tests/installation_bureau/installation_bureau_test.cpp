// `cmake --install` into a scratch prefix, as a user's desktop then sees it:
// the launcher entry and the autostart entry pass the desktop's validator,
// GLib launches the installed program from each (which finds its interface
// module from where it was installed), and the icon theme finds the icon the
// entry names.
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "plateforme/demarrage_auto.hpp"
#include "support/dictee_essai.hpp"
#include "support/outils.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

class InstallationBureau : public ::testing::Test {
 protected:
  // One installation for the whole suite, under a prefix that needs quoting
  // in an Exec key (a space, a quote, a dollar, a backquote, a non-ASCII
  // letter). A percent sign would be escaped too, but GLib looks for the
  // program before it expands field codes and would not find it; CMake turns
  // a backslash in a prefix into a slash.
  static void SetUpTestSuite() {
    racine_ = new DossierTemporaire;
    prefixe_ = *racine_ / "pré fixe \"$HOME\" `x`";
    const auto r = executer({ZELTO_CMAKE, "--install", ZELTO_CONSTRUCTION, "--prefix", prefixe_.string()});
    ASSERT_EQ(r.statut, 0) << r.sortie << r.erreur;
  }
  static void TearDownTestSuite() {
    delete racine_;
    racine_ = nullptr;
  }

  static fs::path entree_lanceur() { return prefixe_ / "share/applications/org.malvorenta.zelto.desktop"; }
  static fs::path programme() { return prefixe_ / "bin/zelto"; }
  static fs::path module() { return prefixe_ / "lib/zelto/zelto-interface.so"; }

  static inline DossierTemporaire* racine_ = nullptr;
  static inline fs::path prefixe_;

  DossierTemporaire maison;
  VariableTemporaire home{"HOME", maison.chemin().string()};
  VariableTemporaire config{"XDG_CONFIG_HOME", (maison / "config").string()};
  VariableTemporaire donnees{"XDG_DATA_HOME", (maison / "donnees").string()};
};

// The launched program dies with the test, whatever ends the test.
void sur_enfant(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

void sur_pid(GDesktopAppInfo*, GPid pid, gpointer retenu) { *static_cast<GPid*>(retenu) = pid; }

bool module_charge(pid_t pid, const fs::path& module) {
  try {
    return lire("/proc/" + std::to_string(pid) + "/maps").find(module.string()) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

TEST_F(InstallationBureau, LeProgrammeInstalleRepondEtNeChargeRienDuBureau) {
  const auto r = executer({programme().string(), "-V"}, std::map<std::string, std::string>{
                                                            {"HOME", maison.chemin().string()}, {"LD_DEBUG", "files"}});
  EXPECT_EQ(r.statut, 0);
  EXPECT_EQ(r.sortie, "0.2.0\n");
  EXPECT_EQ(r.erreur.find("zelto-interface"), std::string::npos);
  EXPECT_EQ(r.erreur.find("libgtk-3"), std::string::npos);
  // Beside the executable nothing is left to find by mistake.
  EXPECT_FALSE(fs::exists(programme().parent_path() / "zelto-interface.so"));
}

TEST_F(InstallationBureau, LesEntreesLancentLeProgrammeInstalleQuiTrouveSonModule) {
  SessionBureau::partagee();
  // The entry the program writes for autostart, here for the installed path.
  EntreeDemarrageAutomatique demarrage(programme(), {"--autostart"});
  ASSERT_TRUE(demarrage.activer());
  struct Cas {
    const char* nom;
    fs::path entree;
    const char* arguments;  // after the program's path in /proc/PID/cmdline
  };
  const Cas cas[] = {
      {"lanceur", entree_lanceur(), ""},
      {"démarrage de session", maison / "config/autostart/org.malvorenta.zelto.desktop", "--autostart"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto validation = executer({"desktop-file-validate", c.entree.string()});
    EXPECT_EQ(validation.statut, 0);
    EXPECT_EQ(validation.sortie + validation.erreur, "");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(c.entree.c_str());
    ASSERT_NE(info, nullptr);
    GPid pid = 0;
    GError* erreur = nullptr;
    const bool lance = g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                                 &sur_enfant, nullptr, &sur_pid, &pid, &erreur);
    g_object_unref(info);
    ASSERT_TRUE(lance) << erreur->message;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(attendre_que([&] { return module_charge(pid, module()); }));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), programme());
    std::string ligne = lire("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(ligne.begin(), ligne.end(), '\0', ' ');
    EXPECT_EQ(ligne, programme().string() + " " + c.arguments + (*c.arguments ? " " : ""));
    ::kill(pid, SIGKILL);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
  }
}

TEST_F(InstallationBureau, LeThemeDIconesTrouveLIconeDeLEntree) {
  SessionBureau::partagee();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entree_lanceur().c_str());
  ASSERT_NE(info, nullptr);
  GIcon* icone = g_app_info_get_icon(G_APP_INFO(info));
  ASSERT_TRUE(G_IS_THEMED_ICON(icone));
  const std::string nom = g_themed_icon_get_names(G_THEMED_ICON(icone))[0];
  g_object_unref(info);

  // The machine's hicolor index gives the folders; the prefix gives the files.
  GtkIconTheme* theme = gtk_icon_theme_new();
  const std::string chemin_icones = (prefixe_ / "share/icons").string();
  const gchar* chemins[] = {chemin_icones.c_str(), "/usr/share/icons"};
  gtk_icon_theme_set_search_path(theme, chemins, 2);
  struct Cas {
    int taille, echelle;
    const char* dossier;
    int pixels;  // width and height of the file found
  };
  const Cas cas[] = {
      {32, 1, "32x32", 32},
      {128, 1, "128x128", 128},
      {128, 2, "128x128@2", 256},
      {256, 1, "256x256", 256},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.dossier);
    GtkIconInfo* trouvee =
        gtk_icon_theme_lookup_icon_for_scale(theme, nom.c_str(), c.taille, c.echelle, GTK_ICON_LOOKUP_NO_SVG);
    ASSERT_NE(trouvee, nullptr);
    const fs::path fichier = gtk_icon_info_get_filename(trouvee);
    EXPECT_EQ(fichier, prefixe_ / "share/icons/hicolor" / c.dossier / "apps" / (nom + ".png"));
    int largeur = 0, hauteur = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(fichier.c_str(), &largeur, &hauteur), nullptr);
    EXPECT_EQ(largeur, c.pixels);
    EXPECT_EQ(hauteur, c.pixels);
    g_object_unref(trouvee);
  }
  g_object_unref(theme);
}

}  // namespace
}  // namespace zelto::test
