/*
 * Checks the window icon and the three tray icons both as bytes and as drawings. Each picture
 * becomes an Image of plain RGBA rows, either straight from the program's array or through
 * gdk-pixbuf, and is then probed along its middle row for disc, gap and ring. The same pictures
 * are compared with the files in the ZELTO_ICONES folder, so a change to a drawing has to be made
 * on both sides.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "application/icone_fenetre.hpp"
#include "application/icones_plateau.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

using Rgba = std::array<int, 4>;

struct Image {
  int largeur = 0, hauteur = 0;
  std::vector<unsigned char> rgba;  // rows from the top, no padding
  // No bounds check: the size must be asserted first. In a picture 32 wide, pixel (31, 15) starts
  // at byte 4 * (15 * 32 + 31) = 2044.
  Rgba pixel(int x, int y) const {
    const auto* p = &rgba[static_cast<std::size_t>(4 * (y * largeur + x))];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Decodes PNG bytes as the tray will, and checks that they are 8-bit RGBA.
Image decoder_png(std::span<const unsigned char> png) {
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> chargeur(gdk_pixbuf_loader_new_with_type("png", nullptr),
                                                                       g_object_unref);
  EXPECT_TRUE(gdk_pixbuf_loader_write(chargeur.get(), png.data(), png.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(chargeur.get(), nullptr));
  // Asked for after the close, which ends the decoding. The picture belongs to the loader, so its
  // pixels are copied out before the loader is released.
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(chargeur.get());
  if (image == nullptr) return {};
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(image), 8);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(image), 4);
  Image resultat{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), {}};
  const auto* octets = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < resultat.hauteur; ++y) {
    // Rows may be padded to the stride; copying 4 bytes per pixel drops the padding.
    const auto* ligne = octets + y * gdk_pixbuf_get_rowstride(image);
    resultat.rgba.insert(resultat.rgba.end(), ligne, ligne + 4 * resultat.largeur);
  }
  return resultat;
}

// Only a view: the text must outlive it.
std::span<const unsigned char> octets(const std::string& texte) {
  return {reinterpret_cast<const unsigned char*>(texte.data()), texte.size()};
}

// Pixel at a distance from the picture's centre, along its middle row.
Rgba a_distance(const Image& image, double distance) {
  // Floor keeps both sides of the centre consistent: 5.5 gives column 21, -12.5 gives 3 and -15.9
  // gives 0.
  return image.pixel(static_cast<int>(std::floor(16 + distance)), 15);
}

void attendre_couleur(Rgba pixel, Rgba attendu) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel[i], attendu[i], 3) << "component " << i;
}

TEST(Icones, IconeDeFenetre) {
  const auto icone = icone_fenetre_rgba();
  static_assert(icone.size() == 4096);
  const Image image{32, 32, {icone.begin(), icone.end()}};
  const Rgba accent{0x46, 0x82, 0xb4, 255}, fond{0x0e, 0x0e, 0x16, 255};
  for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(image.pixel(x, y)[3], 0);
  attendre_couleur(a_distance(image, 0), accent);    // the disc
  attendre_couleur(a_distance(image, 5.5), fond);    // between disc and ring
  attendre_couleur(a_distance(image, 9.5), accent);  // the ring
  attendre_couleur(a_distance(image, 12.5), fond);   // the square around it
  attendre_couleur(a_distance(image, -12.5), fond);

  // The packaging picture of the same size is the same drawing.
  const Image png = decoder_png(octets(lire(std::string(ZELTO_ICONES) + "/32x32.png")));
  EXPECT_EQ(png.largeur, 32);
  // Exact, without the tolerance used for colours; with the width, it also settles the height.
  EXPECT_EQ(png.rgba, image.rgba);
}

TEST(Icones, ImagesDuPlateau) {
  const struct {
    EtatIcone etat;
    const char* fichier;
    Rgba couleur;
  } cas[] = {
      {EtatIcone::Pret, "plateau-pret.png", {154, 154, 168, 255}},
      {EtatIcone::Enregistrement, "plateau-enregistrement.png", {224, 90, 69, 255}},
      {EtatIcone::TranscriptionEnCours, "plateau-transcription.png", {217, 154, 58, 255}},
  };
  for (const auto& [etat, fichier, couleur] : cas) {
    SCOPED_TRACE(fichier);
    const auto png = icone_plateau_png(etat);
    // Byte for byte, so even another encoding of the same pixels fails here.
    EXPECT_EQ(std::string(png.begin(), png.end()), lire(std::string(ZELTO_ICONES) + "/" + fichier));
    const Image image = decoder_png(png);
    ASSERT_EQ(image.largeur, 32);
    ASSERT_EQ(image.hauteur, 32);
    attendre_couleur(a_distance(image, 0), couleur);  // disc, about 14 px across
    attendre_couleur(a_distance(image, 5.5), couleur);
    EXPECT_EQ(a_distance(image, 9.5)[3], 0);             // clear space
    attendre_couleur(a_distance(image, 13.5), couleur);  // ring, outer edge about 30 px across
    EXPECT_EQ(a_distance(image, -15.9)[3], 0);
    EXPECT_EQ(image.pixel(0, 0)[3], 0);
    // Soft edges: partly transparent pixels, all in the state's colour.
    int partiels = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const Rgba p = image.pixel(x, y);
        // The colour of a fully transparent pixel is never seen, so it is not checked.
        if (p[3] == 0) continue;
        if (p[3] < 255) ++partiels;
        // Alpha is set to 255 on both sides to compare the colour alone: an edge pixel must keep
        // the full colour and not be darkened by its transparency.
        attendre_couleur({p[0], p[1], p[2], 255}, couleur);
      }
    // A drawing with hard edges would have none.
    EXPECT_GT(partiels, 20);
  }
}

}  // namespace
}  // namespace zelto::test
