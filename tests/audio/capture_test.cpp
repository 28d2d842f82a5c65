// The capture callbacks (conversion and cap), the buffer's unusable mark and
// the choice of the microphone's configuration, without a device.
#include <gtest/gtest.h>

#include "audio/capture.hpp"

namespace zelto {
namespace {

using alsa::Configuration;
using alsa::FormatEchantillon;
using alsa::PlageConfiguration;

// Feeds hand-made blocks to the capture callbacks and checks what reaches the shared TamponAudio,
// then checks how a microphone configuration is chosen. Each callback converts its sample format
// to float and appends to the buffer until the context's cap, counted in samples, where 0 means no
// cap. The buffer is then read by copie or emptied by prendre, and once it is marked unusable the
// callbacks add nothing and both return an empty result. choisir_configuration_micro is separate
// from that path: it works from a list of ranges and a function that reads the default
// configuration only when needed.
ContexteCapture contexte(std::uint64_t plafond = 0) { return {std::make_shared<TamponAudio>(), plafond}; }

TEST(Capture, ConversionsExactes) {
  auto c = contexte();
  capter_i16(c, std::vector<std::int16_t>{-32768, 32767, 0, 1, -1});
  capter_u16(c, std::vector<std::uint16_t>{0, 32768, 65535, 32769});
  capter_f32(c, std::vector<float>{1.5f, -3.25f, 0.1f});
  // Signed values are divided by 32768, unsigned ones are first shifted down by 32768 (32769 gives
  // 1 / 32768), and floats pass unchanged, even beyond 1. Dividing 16-bit values by a power of two
  // is exact in float, hence the strict equality.
  const std::vector<float> attendu{-1.0f, 0.999969482421875f, 0.0f,     0x1p-15f, -0x1p-15f, -1.0f,
                                   0.0f,  0.999969482421875f, 0x1p-15f, 1.5f,     -3.25f,    0.1f};
  EXPECT_EQ(c.tampon->copie(), attendu);
}

TEST(Capture, Plafond) {
  struct Cas {
    const char* nom;
    std::uint64_t plafond;
    std::size_t deja;
    std::size_t bloc;
    std::size_t ajoutes;
  };
  // A block that crosses the cap is cut, not refused: 1920000 - 1919800 leaves room for 200 of its
  // 512 samples.
  const Cas cas[] = {
      {"sans plafond", 0, 5000, 512, 512},
      {"sous le plafond", 1000, 0, 512, 512},
      {"atteint au milieu du bloc", 1920000, 1919800, 512, 200},
      {"atteint au bout du bloc", 1024, 512, 512, 512},
      {"déjà atteint", 1920000, 1920000, 512, 0},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    auto c = contexte(k.plafond);
    // Filled directly, not through the callback, so the cap plays no part in the starting state.
    c.tampon->echantillons.verrouiller()->assign(k.deja, 0.5f);
    std::vector<std::int16_t> bloc(k.bloc);
    // Numbered from 1, so the check below can tell that the start of the block was kept and not
    // its end.
    for (std::size_t i = 0; i < bloc.size(); ++i) bloc[i] = static_cast<std::int16_t>(i + 1);
    capter_i16(c, bloc);
    const auto echantillons = c.tampon->copie();
    ASSERT_EQ(echantillons.size(), k.deja + k.ajoutes);
    for (std::size_t i = 0; i < k.ajoutes; ++i)
      ASSERT_EQ(echantillons[k.deja + i], static_cast<float>(i + 1) / 32768.0f) << i;
  }
}

TEST(Capture, PlafondsCalcules) {
  EXPECT_EQ(plafond_capture(120, 16000, 1), 1920000u);
  EXPECT_EQ(plafond_capture(120, 48000, 2), 11520000u);
  // 0 channels count as 1; below, 0 seconds gives 0, which the callbacks take as no cap.
  EXPECT_EQ(plafond_capture(10, 44100, 0), 441000u);
  EXPECT_EQ(plafond_capture(0, 48000, 2), 0u);
  // The product exceeds 64 bits, and both sides wrap modulo 2^64 to the same value.
  EXPECT_EQ(plafond_capture(4294967295u, 4294967295u, 65535), 4294967295ull * 4294967295ull * 65535ull);
}

TEST(Capture, TamponInutilisable) {
  auto c = contexte();
  capter_f32(c, std::vector<float>{1.0f, 2.0f});
  c.tampon->echantillons.marquer_inutilisable();
  capter_f32(c, std::vector<float>{3.0f});
  // The two samples are still stored, as the last check shows, but the count and the copy no
  // longer give them out.
  EXPECT_EQ(c.tampon->nombre(), 0u);
  EXPECT_EQ(c.tampon->copie(), std::vector<float>{});
  EXPECT_EQ(c.tampon->echantillons.verrouiller()->size(), 2u);  // the block after the mark was dropped
}

TEST(Capture, PrendreSansCopie) {
  auto c = contexte();
  capter_f32(c, std::vector<float>{1.0f, 2.0f, 3.0f});
  // Moving a vector keeps its allocation, so finding this address again in the result proves that
  // the samples were not copied.
  const float* donnees = c.tampon->echantillons.verrouiller()->data();
  const auto pris = c.tampon->prendre();
  EXPECT_EQ(pris, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(pris.data(), donnees);
  EXPECT_EQ(c.tampon->nombre(), 0u);

  // The buffer can be filled again after prendre; this sample is there to show that the mark alone
  // makes the next call return nothing.
  capter_f32(c, std::vector<float>{4.0f});
  c.tampon->echantillons.marquer_inutilisable();
  EXPECT_EQ(c.tampon->prendre(), std::vector<float>{});
}

TEST(Capture, ErreurDeFlux) {
  testing::internal::CaptureStderr();
  erreur_flux_audio("Broken pipe");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "flux audio : Broken pipe\n");
}

TEST(ChoixConfiguration, Table) {
  using Plages = std::expected<std::vector<PlageConfiguration>, std::string>;
  using Resultat = std::expected<Configuration, std::string>;
  // Unlike any 16000 Hz mono choice, so a result equal to it can only come from the default.
  const Configuration stereo48{2, 48000, FormatEchantillon::I16};
  struct Cas {
    const char* nom;
    Plages plages;
    Resultat defaut;
    Resultat attendu;
    bool defaut_lu;
  };
  // The first range with one channel that contains 16000 Hz, bounds included, wins whatever its
  // format: U16 at 8000-16000 comes before a later I16. Without one, the default is returned as it
  // is, even with 0 channels. Unreadable ranges are an error at once, with no fallback to the
  // default.
  const Cas cas[] = {
      {"stéréo d'abord, puis mono 16 bits",
       std::vector<PlageConfiguration>{{2, 8000, 48000, FormatEchantillon::F32},
                                       {1, 8000, 48000, FormatEchantillon::I16}},
       stereo48, Configuration{1, 16000, FormatEchantillon::I16}, false},
      {"première plage mono qui convient",
       std::vector<PlageConfiguration>{{1, 44100, 48000, FormatEchantillon::F32},
                                       {1, 8000, 16000, FormatEchantillon::U16},
                                       {1, 16000, 96000, FormatEchantillon::I16}},
       stereo48, Configuration{1, 16000, FormatEchantillon::U16}, false},
      {"borne basse exactement 16000", std::vector<PlageConfiguration>{{1, 16000, 16000, FormatEchantillon::I32}},
       stereo48, Configuration{1, 16000, FormatEchantillon::I32}, false},
      {"seule plage mono 44100-48000", std::vector<PlageConfiguration>{{1, 44100, 48000, FormatEchantillon::I16}},
       stereo48, stereo48, true},
      {"stéréo seulement", std::vector<PlageConfiguration>{{2, 8000, 48000, FormatEchantillon::I16}}, stereo48,
       stereo48, true},
      {"aucune plage", std::vector<PlageConfiguration>{}, Configuration{0, 44100, FormatEchantillon::F32},
       Configuration{0, 44100, FormatEchantillon::F32}, true},
      {"plages illisibles", std::unexpected("Device busy"), stereo48,
       std::unexpected("Microphone illisible : Device busy"), false},
      {"défaut illisible", std::vector<PlageConfiguration>{}, std::unexpected("Invalid argument"),
       std::unexpected("Microphone sans configuration utilisable : Invalid argument"), true},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    bool lu = false;
    // The default comes through a function so that the test can see whether it was asked for: it
    // must not be read when a range fits or when the ranges cannot be read.
    const auto resultat = choisir_configuration_micro(k.plages, [&] {
      lu = true;
      return k.defaut;
    });
    EXPECT_EQ(resultat, k.attendu);
    EXPECT_EQ(lu, k.defaut_lu);
  }
}

}  // namespace
}  // namespace zelto
