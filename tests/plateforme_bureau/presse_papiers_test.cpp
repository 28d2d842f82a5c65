// The GTK clipboard on a private Xvfb, read back by xclip while this process,
// its owner, serves its main loop.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "plateforme/fil_principal.hpp"
#include "plateforme/gtk/presse_papiers.hpp"
#include "support/dictee_essai.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

class PressePapiersGtk : public ::testing::Test {
 protected:
  PressePapiersGtk() {
    SessionBureau::partagee();
    static const bool initialise = gtk_init_check(nullptr, nullptr);
    EXPECT_TRUE(initialise);
    FilPrincipal::instance().adopter();
  }

  // Runs `travail` on another thread while this one serves the main loop.
  // With `apres_remise`, the loop starts only once the work has handed a task
  // to the main thread, which therefore cannot have run before.
  static void pendant_la_boucle(const std::function<void()>& travail, bool apres_remise = false) {
    GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
    // Past this, a hang is a failure rather than a stuck test.
    const guint garde = g_timeout_add_seconds(
        30, [](gpointer b) { return g_main_loop_quit(static_cast<GMainLoop*>(b)), G_SOURCE_REMOVE; }, boucle);
    std::thread fil([&] {
      travail();
      g_main_context_invoke(
          nullptr, [](gpointer b) { return g_main_loop_quit(static_cast<GMainLoop*>(b)), G_SOURCE_REMOVE; }, boucle);
    });
    if (apres_remise) {
      EXPECT_TRUE(attendre_que([] { return FilPrincipal::instance().en_attente() > 0; }));
    }
    boucle_lancee = true;
    g_main_loop_run(boucle);
    fil.join();
    boucle_lancee = false;
    g_source_remove(garde);
    g_main_loop_unref(boucle);
  }

  static ResultatProcessus lire_en_servant() {
    ResultatProcessus lu;
    pendant_la_boucle([&] { lu = lire_presse_papiers(); });
    return lu;
  }

  PressePapiers presse_papiers;
  static inline std::atomic<bool> boucle_lancee = false;
};

TEST_F(PressePapiersGtk, EcritDepuisUnAutreFilQuiAttendLeFilPrincipal) {
  const std::string texte = "Il a dit «\u00a0bonjour\u00a0»\u00a0!";
  std::expected<void, std::string> ecrit = std::unexpected(std::string("pas écrit"));
  bool ecrit_par_la_boucle = false;
  ResultatProcessus lu;
  pendant_la_boucle(
      [&] {
        ecrit = presse_papiers.ecrire(texte);
        ecrit_par_la_boucle = boucle_lancee;
        lu = lire_presse_papiers();
      },
      true);
  EXPECT_TRUE(ecrit) << ecrit.error();
  EXPECT_TRUE(ecrit_par_la_boucle);
  EXPECT_EQ(lu.statut, 0) << lu.erreur;
  EXPECT_EQ(lu.sortie, texte);
}

TEST_F(PressePapiersGtk, LeDernierTexteEcritRemplaceLesPrecedents) {
  const std::string textes[] = {"Bonjour.", "", "Deux lignes\net des « guillemets » ; fin…"};
  for (const auto& texte : textes) {
    SCOPED_TRACE(texte);
    ASSERT_TRUE(presse_papiers.ecrire(texte));
    const auto lu = lire_en_servant();
    EXPECT_EQ(lu.statut, 0) << lu.erreur;
    EXPECT_EQ(lu.sortie, texte);
  }
}

TEST_F(PressePapiersGtk, TexteInvalideRefuseEtAncienTexteGarde) {
  ASSERT_TRUE(presse_papiers.ecrire("ancien"));
  EXPECT_EQ(presse_papiers.ecrire("a\xff"), std::unexpected(std::string("texte UTF-8 invalide")));
  EXPECT_EQ(lire_en_servant().sortie, "ancien");
}

}  // namespace
}  // namespace zelto::test
