// The application's side of the tray: state pictures and tooltips on the
// real item, the `dicter` label, and the click and menu handlers driving the
// window and the dictation.
#include <gtest/gtest.h>

#include "application/plateau.hpp"
#include "dictee/dictee.hpp"
#include "support/application_factice.hpp"
#include "support/dictee_essai.hpp"
#include "support/plateau_essai.hpp"

namespace zelto::test {
namespace {

using E = EvenementIcone;

// Checks tray behaviour at two levels. The click and menu tests call the handlers directly on a
// fake application and read back its counters, exit list and ordered journal, so they need no real
// tray item. The dictation menu tests add a bench with a fake microphone and engine, then follow a
// recording from start to typed text. The last fixture builds a real item on a side loop and reads
// its tooltip and pixels through a tray client. State reaches the handlers through typed, lockable
// slots in the application, which some tests mark unusable to exercise that path.
TEST(ClicIcone, SeulLeRelachementDuBoutonGaucheMontreLaFenetre) {
  struct Cas {
    E evenement;
    int fenetres;
  };
  const Cas cas[] = {
      {{E::Sorte::Clic, E::Bouton::Gauche, E::Phase::Relachement}, 1},
      {{E::Sorte::Clic, E::Bouton::Gauche, E::Phase::Appui}, 0},
      {{E::Sorte::Clic, E::Bouton::Droit, E::Phase::Relachement}, 0},
      {{E::Sorte::Clic, E::Bouton::Milieu, E::Phase::Relachement}, 0},
      {{E::Sorte::DoubleClic, E::Bouton::Gauche, E::Phase::Relachement}, 0},
      {{E::Sorte::Entree, E::Bouton::Gauche, E::Phase::Relachement}, 0},
      {{E::Sorte::Deplacement, E::Bouton::Gauche, E::Phase::Relachement}, 0},
      {{E::Sorte::Sortie, E::Bouton::Gauche, E::Phase::Relachement}, 0},
  };
  // Each case gets a fresh application, so the window count starts from zero and one event cannot
  // hide behind another.
  for (const auto& c : cas) {
    auto application = std::make_shared<ApplicationFactice>();
    clic_icone(*application, c.evenement);
    EXPECT_EQ(application->fenetres_montrees(), c.fenetres);
    EXPECT_TRUE(application->journal().empty());
  }
}

TEST(MenuIcone, QuitterEtOuvrirParIdentifiantExact) {
  struct Cas {
    const char* identifiant;
    // Compared as a whole list: {0} means exactly one exit with value 0, while {} means no exit
    // was asked for.
    std::vector<int> sorties;
    int fenetres;
  };
  // Matching is exact: a capital letter, a trailing space or an empty identifier falls through and
  // does nothing.
  const Cas cas[] = {
      {"quitter", {0}, 0}, {"ouvrir", {}, 1}, {"Quitter", {}, 0}, {"ouvrir ", {}, 0}, {"", {}, 0}, {"autre", {}, 0},
  };
  for (const auto& c : cas) {
    auto application = std::make_shared<ApplicationFactice>();
    menu_icone(*application, c.identifiant);
    EXPECT_EQ(application->sorties(), c.sorties) << c.identifiant;
    EXPECT_EQ(application->fenetres_montrees(), c.fenetres) << c.identifiant;
  }
}

class MenuDicter : public ::testing::Test {
 protected:
  MenuDicter() {
    application->simuler_clavier();
    // Beeps are turned off for the run, and the recording is meant to be ended by the second menu
    // click.
    banc.regler([](Reglages& r) {
      r.start_beep = false;
      r.end_beep = false;
      r.max_duration_s = 5;
    });
    std::vector<std::int16_t> son(16000);
    // Samples alternate between -3000 and 3000, so the clip is not silence.
    for (std::size_t i = 0; i < son.size(); ++i) son[i] = i % 2 ? 3000 : -3000;
    ecrire_brut(banc.micro(), son);
    ecrire(banc.moteur() / "sortie", "bonjour\n");
  }
  bool enregistrement() {
    // The guard lives only until the return, so the handlers can take the same lock afterwards.
    auto en_cours = application->etat<EnCours>().verrouiller();
    return en_cours->has_value();
  }

  // Declared before the application, so the bench is built first and outlives the fixture's
  // reference to it.
  BancDictee banc;
  std::shared_ptr<ApplicationFactice> application = std::make_shared<ApplicationFactice>();
};

TEST_F(MenuDicter, DemarrePuisArreteSelonEnCours) {
  menu_icone(*application, "dicter");
  EXPECT_TRUE(enregistrement());
  EXPECT_EQ(application->journal(), (std::vector<std::string>{"icone:Enregistrement", "libelle:Arrêter la dictée"}));
  // The second click must wait until the 16000 samples are in; stopping sooner would leave the
  // take partial.
  ASSERT_TRUE(attendre_echantillons(*application, 16000));
  menu_icone(*application, "dicter");
  // Transcription and typing go on after the click returns, so the journal is complete only once
  // the tasks have ended.
  application->attendre_taches();
  EXPECT_FALSE(enregistrement());
  // The journal accumulates, so the first two entries are those of the start. The label reverts
  // before transcription begins, and the engine's "bonjour\n" is typed as "Bonjour", without its
  // newline.
  EXPECT_EQ(application->journal(), (std::vector<std::string>{"icone:Enregistrement", "libelle:Arrêter la dictée",
                                                              "libelle:Dicter", "icone:TranscriptionEnCours", "clavier",
                                                              "saisie:Bonjour", "fin-clavier", "icone:Pret"}));
}

TEST_F(MenuDicter, EnCoursInutilisableCommeSansEnregistrement) {
  application->etat<EnCours>().marquer_inutilisable();
  menu_icone(*application, "dicter");
  // Waiting first means a task started by mistake would have written to the journal before it is
  // checked.
  application->attendre_taches();
  // The start sees the unusable lock too and does nothing.
  EXPECT_TRUE(application->journal().empty());
}

class PlateauApplication : public ::testing::Test {
 protected:
  PlateauApplication() {
    SessionBureau::partagee();
    // Both slots start empty: no icon and no menu item. Tests fill them only when they need to.
    application->gerer<IconesPlateau>();
    application->gerer<ElementMenuDictee>();
  }
  ~PlateauApplication() override {
    // Dropping the fixture's reference on the loop makes the icons it may own go away there, while
    // the loop, a member destroyed later, still runs.
    boucle.executer([&] { application.reset(); });
  }
  void creer_icone() {
    boucle.executer([&] {
      auto icone = IconePlateau::creer({std::string(ICONE_PRINCIPALE), "Zelto", {dicter}, {}, "", false, {}, {}});
      ASSERT_TRUE(icone) << icone.error();
      application->etat<IconesPlateau>().ajouter(std::move(*icone));
    });
  }

  BoucleAnnexe boucle;
  std::shared_ptr<ApplicationFactice> application = std::make_shared<ApplicationFactice>();
  // Copies of this item go into the icon's menu and the application's slot. The tests read the
  // text back through this one, relying on copies sharing it.
  ElementMenu dicter = ElementMenu::item("dicter", "Dicter");
};

TEST_F(PlateauApplication, SansIconeNiElementRienNeChange) {
  // With no icon or stored item, both calls still return true: having nothing to update counts as
  // success.
  boucle.executer([&] {
    EXPECT_TRUE(montrer_etat_plateau(*application, EtatIcone::Enregistrement));
    EXPECT_TRUE(ecrire_libelle_dictee(*application, "Arrêter la dictée"));
  });
  EXPECT_EQ(dicter.texte(), "Dicter");
}

TEST_F(PlateauApplication, ChaqueEtatSaCouleurEtSonInfobulle) {
  // The observer has to exist before the icon is created, since it supplies the sender and service
  // the client needs to reach the item.
  ObservateurPlateauFactice observateur;
  creer_icone();
  const auto inscription = observateur.prochaine_inscription();
  ASSERT_TRUE(inscription);
  ClientPlateau client(inscription->expediteur, inscription->service);
  struct Cas {
    EtatIcone etat;
    std::string infobulle;
    std::vector<unsigned char> centre;  // ARGB
  };
  const Cas cas[] = {
      {EtatIcone::Enregistrement, "Zelto : enregistrement", {255, 224, 90, 69}},
      {EtatIcone::TranscriptionEnCours, "Zelto : transcription en cours", {255, 217, 154, 58}},
      {EtatIcone::Pret, "Zelto : prêt", {255, 154, 154, 168}},
  };
  for (const auto& c : cas) {
    boucle.executer([&] { EXPECT_TRUE(montrer_etat_plateau(*application, c.etat)); });
    EXPECT_EQ(client.infobulle(), c.infobulle);
    const auto pixmaps = client.pixmaps();
    ASSERT_EQ(pixmaps.size(), 1u);
    ASSERT_EQ(pixmaps[0].largeur, 32);
    ASSERT_EQ(pixmaps[0].hauteur, 32);
    // Row 16, column 16 of a 32-pixel-wide image at 4 bytes a pixel: (16 * 32 + 16) * 4 = 2112, so
    // bytes 2112 to 2115 hold A, R, G, B. The size assertions above keep this offset inside the
    // buffer. Byte 0, read below, is the alpha of the top-left pixel.
    const std::size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(std::vector<unsigned char>(pixmaps[0].argb.begin() + centre, pixmaps[0].argb.begin() + centre + 4),
              c.centre)
        << c.infobulle;
    // The corners are clear.
    EXPECT_EQ(pixmaps[0].argb[0], 0);
  }
}

TEST_F(PlateauApplication, LeLibelleVaALElementStocke) {
  creer_icone();
  {
    // The inner block releases the guard before the label is written from the loop, which needs
    // the same slot; holding it would make the two wait on each other.
    auto garde = application->etat<ElementMenuDictee>().verrouiller();
    *garde = dicter;
  }
  boucle.executer([&] { EXPECT_TRUE(ecrire_libelle_dictee(*application, "Arrêter la dictée")); });
  EXPECT_EQ(dicter.texte(), "Arrêter la dictée");
  // Once the slot is unusable, the write still returns true but leaves the item alone, so the
  // earlier text remains.
  application->etat<ElementMenuDictee>().marquer_inutilisable();
  boucle.executer([&] { EXPECT_TRUE(ecrire_libelle_dictee(*application, "Dicter")); });
  EXPECT_EQ(dicter.texte(), "Arrêter la dictée");
}

}  // namespace
}  // namespace zelto::test
