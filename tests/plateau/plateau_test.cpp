// The tray icon seen from the session bus as a panel sees it: a fake
// StatusNotifierWatcher, the item's properties and methods, and its menu
// through com.canonical.dbusmenu.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "plateforme/gtk/plateau.hpp"
#include "support/plateau_essai.hpp"

namespace zelto::test {
namespace {

// A 4x2 RGBA picture: opaque grey, half-transparent red, transparent, and
// odd values, saved as PNG.
std::vector<unsigned char> png_essai() {
  // Two rows of four pixels, 16 bytes each with no padding, which is the row stride of 16 passed
  // below.
  const unsigned char rgba[4 * 2 * 4] = {154, 154, 168, 255, 224, 90,  69,  128, 0, 0,  0,  0, 1,   2,   3,  4,
                                         5,   6,   7,   8,   255, 255, 255, 255, 9, 10, 11, 0, 217, 154, 58, 200};
  // The pixbuf borrows rgba instead of copying it, and no destroy function is given. The array
  // therefore has to stay alive until the unref at the end of this function.
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, 4, 2, 16, nullptr, nullptr);
  gchar* tampon = nullptr;
  gsize taille = 0;
  // The encoded PNG may contain zero bytes, so its length comes from taille and never from a
  // string function. The buffer belongs to the caller and goes back through g_free once copied.
  gdk_pixbuf_save_to_buffer(image, &tampon, &taille, "png", nullptr, nullptr);
  std::vector<unsigned char> octets(tampon, tampon + taille);
  g_free(tampon);
  g_object_unref(image);
  return octets;
}

TEST(DecoderImagePlateau, PixelsEnArgbDansLOrdreDuReseau) {
  const auto image = decoder_image_plateau(png_essai());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->largeur, 4);
  EXPECT_EQ(image->hauteur, 2);
  // Alpha moves to the front of each pixel and the colours stay as they were: 224, 90, 69, 128
  // becomes 128, 224, 90, 69. They are not multiplied by alpha either, since the fully transparent
  // 9, 10, 11 keeps its values.
  const std::vector<unsigned char> attendu = {255, 154, 154, 168, 128, 224, 90,  69,  0, 0, 0,  0,  4,   1,   2,   3,
                                              8,   5,   6,   7,   255, 255, 255, 255, 0, 9, 10, 11, 200, 217, 154, 58};
  EXPECT_EQ(image->argb, attendu);
}

TEST(DecoderImagePlateau, DesOctetsQuiNeSontPasUneImage) {
  const std::vector<unsigned char> rien;
  EXPECT_FALSE(decoder_image_plateau(rien));
  auto tronque = png_essai();
  tronque.resize(40);  // inside the header chunk
  const auto r = decoder_image_plateau(tronque);
  ASSERT_FALSE(r);
  // A refusal has to carry a message as well as fail.
  EXPECT_FALSE(r.error().empty());
}

class Plateau : public ::testing::Test {
 protected:
  Plateau() { SessionBureau::partagee(); }
  // The icon goes first, on the loop's thread, while the loop still runs. Its handlers capture
  // this fixture, and mutex, clics and choix are declared after icone, so plain member destruction
  // would remove them before the icon.
  ~Plateau() override {
    boucle.executer([&] {
      icone.reset();
      elements.clear();
    });
  }

  // Creates the icon on the loop's thread with the program's menu.
  void creer(bool menu_sur_clic_gauche = false) {
    boucle.executer([&] {
      // The entries stay in the fixture so that a test can change one after the icon exists. Tests
      // rely on the positions: 0 is a text entry and 2 is the separator.
      elements = {ElementMenu::item("dicter", "Dicter"), ElementMenu::item("ouvrir", "Ouvrir Zelto"),
                  ElementMenu::separateur(), ElementMenu::item("quitter", "Quitter")};
      auto image = decoder_image_plateau(png_essai());
      ASSERT_TRUE(image);
      auto r = IconePlateau::creer({"principale", "Zelto", elements, *image, "Zelto : prêt", menu_sur_clic_gauche,
                                    [this](const EvenementIcone& e) {
                                      // Handlers run on the loop's thread while the test reads
                                      // from its own, so both sides take the mutex.
                                      std::lock_guard v(mutex);
                                      clics.push_back(e);
                                    },
                                    [this](std::string_view id) {
                                      std::lock_guard v(mutex);
                                      // The id arrives as a view, so a string of its own is stored
                                      // for the test to read later.
                                      choix.emplace_back(id);
                                    }});
      ASSERT_TRUE(r) << r.error();
      icone = std::move(*r);
    });
  }

  BoucleAnnexe boucle;
  std::vector<ElementMenu> elements;
  std::unique_ptr<IconePlateau> icone;
  std::mutex mutex;
  std::vector<EvenementIcone> clics;
  std::vector<std::string> choix;
};

TEST_F(Plateau, LItemSInscritEtSeLitCommeUnPanneauLeLit) {
  ObservateurPlateauFactice observateur;
  creer();
  const auto inscription = observateur.prochaine_inscription();
  ASSERT_TRUE(inscription);
  // The client needs both values: the sender says who to talk to on the bus, and the service is
  // the object path registered by the item.
  ClientPlateau client(inscription->expediteur, inscription->service);
  EXPECT_EQ(client.texte("Id"), "principale");
  EXPECT_EQ(client.texte("Title"), "Zelto");
  EXPECT_EQ(client.texte("Status"), "Active");
  EXPECT_EQ(client.texte("Category"), "ApplicationStatus");
  EXPECT_FALSE(client.booleen("ItemIsMenu"));
  EXPECT_EQ(client.infobulle(), "Zelto : prêt");
  const auto pixmaps = client.pixmaps();
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].largeur, 4);
  EXPECT_EQ(pixmaps[0].hauteur, 2);
  // Comparing the first pixel is enough to show that alpha comes first on the bus too; the whole
  // conversion is checked in the decoder test.
  EXPECT_EQ(std::vector<unsigned char>(pixmaps[0].argb.begin(), pixmaps[0].argb.begin() + 4),
            (std::vector<unsigned char>{255, 154, 154, 168}));
  EXPECT_TRUE(client.pixmaps("AttentionIconPixmap").empty());

  const auto menu = client.menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].texte, "Dicter");
  EXPECT_EQ(menu[1].texte, "Ouvrir Zelto");
  EXPECT_EQ(menu[2].type, "separator");
  EXPECT_EQ(menu[3].texte, "Quitter");
  for (const auto& e : menu) EXPECT_TRUE(e.active);
}

// The icon is created with no watcher present, then must register with each of two successive
// ones. The fake watcher is destroyed at the end of each turn, so the second turn sees a fresh
// arrival.
TEST_F(Plateau, UnObservateurQuiArriveApresRecoitLItem) {
  creer();
  for (int tour = 0; tour < 2; ++tour) {
    // A panel that starts later, then one that restarts.
    ObservateurPlateauFactice observateur;
    const auto inscription = observateur.prochaine_inscription();
    ASSERT_TRUE(inscription) << tour;
    EXPECT_TRUE(inscription->service.starts_with("/")) << inscription->service;
  }
}

TEST_F(Plateau, ClicsEtMenuArriventAuxGestionnaires) {
  ObservateurPlateauFactice observateur;
  creer();
  const auto inscription = observateur.prochaine_inscription();
  ASSERT_TRUE(inscription);
  ClientPlateau client(inscription->expediteur, inscription->service);
  // Each method stands for one button, and the order of these three calls is the order expected in
  // clics: left, middle, right.
  client.appeler("Activate");
  client.appeler("SecondaryActivate");
  client.appeler("ContextMenu");
  // Entries are clicked by label in the reverse of menu order, so the ids received must follow the
  // clicked entry and not its position.
  client.cliquer("Quitter");
  client.cliquer("Ouvrir Zelto");
  client.cliquer("Dicter");
  // Everything above was answered: one trip through the loop and the
  // handlers have run.
  boucle.executer([] {});
  using E = EvenementIcone;
  // Taken only after the trip through the loop: holding it earlier would block a handler on the
  // same mutex, and the loop with it.
  std::lock_guard v(mutex);
  ASSERT_EQ(clics.size(), 3u);
  EXPECT_EQ(clics[0].bouton, E::Bouton::Gauche);
  EXPECT_EQ(clics[1].bouton, E::Bouton::Milieu);
  EXPECT_EQ(clics[2].bouton, E::Bouton::Droit);
  for (const auto& c : clics) {
    EXPECT_EQ(c.sorte, E::Sorte::Clic);
    // One call gives one event, the release; no separate press is reported, hence three events for
    // three calls.
    EXPECT_EQ(c.phase, E::Phase::Relachement);
  }
  EXPECT_EQ(choix, (std::vector<std::string>{"quitter", "ouvrir", "dicter"}));
}

TEST_F(Plateau, AvecLeMenuAuClicGaucheAucunClicNArrive) {
  ObservateurPlateauFactice observateur;
  creer(true);
  const auto inscription = observateur.prochaine_inscription();
  ASSERT_TRUE(inscription);
  ClientPlateau client(inscription->expediteur, inscription->service);
  EXPECT_TRUE(client.booleen("ItemIsMenu"));
  client.appeler("Activate");
  // Without this trip an empty list could just mean that the handler had not run yet.
  boucle.executer([] {});
  std::lock_guard v(mutex);
  EXPECT_TRUE(clics.empty());
}

TEST_F(Plateau, ImageInfobulleEtTexteChangent) {
  ObservateurPlateauFactice observateur;
  creer();
  const auto inscription = observateur.prochaine_inscription();
  ASSERT_TRUE(inscription);
  ClientPlateau client(inscription->expediteur, inscription->service);

  // Changes to the icon and its entries are made on the loop's thread, like their creation.
  boucle.executer([&] {
    ImagePlateau rouge{1, 1, {255, 224, 90, 69}};
    ASSERT_TRUE(icone->definir_image(rouge));
    ASSERT_TRUE(icone->definir_infobulle("Zelto : enregistrement"));
    ASSERT_TRUE(elements[0].definir_texte("Arrêter la dictée"));
    // A 2x2 picture needs 2 * 2 * 4 = 16 bytes and gets 3. The refusal must also leave the red
    // pixel in place, which the client reads back below.
    EXPECT_FALSE(icone->definir_image(ImagePlateau{2, 2, {1, 2, 3}}));
    // Entry 2 is the separator, which has no text to change.
    EXPECT_FALSE(elements[2].definir_texte("x"));
  });
  // The signals are awaited before the properties are read again, as a panel does when told of a
  // change.
  EXPECT_TRUE(client.attendre_signal("NewIcon"));
  EXPECT_TRUE(client.attendre_signal("NewToolTip"));
  const auto pixmaps = client.pixmaps();
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].argb, (std::vector<unsigned char>{255, 224, 90, 69}));
  EXPECT_EQ(client.infobulle(), "Zelto : enregistrement");
  EXPECT_EQ(client.menu()[0].texte, "Arrêter la dictée");
}

}  // namespace
}  // namespace zelto::test
