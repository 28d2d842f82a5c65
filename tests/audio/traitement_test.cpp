// Mixing to mono, resampling to 16 kHz and the level of a recording.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>

#include "audio/traitement.hpp"

namespace zelto {
namespace {

// Floats are exact whole numbers up to 2^24, so at the lengths used below each sample differs from
// the others and shows which input it came from.
std::vector<float> rampe(std::size_t n, float debut = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), debut);
  return v;
}

TEST(MixerMono, Table) {
  struct Cas {
    const char* nom;
    std::vector<float> entree;
    std::uint16_t canaux;
    std::vector<float> attendu;
  };
  const Cas cas[] = {
      {"0 canal : inchangé", {1.0f, -2.0f, 3.5f}, 0, {1.0f, -2.0f, 3.5f}},
      {"mono : inchangé", {1.0f, -2.0f, 3.5f}, 1, {1.0f, -2.0f, 3.5f}},
      {"stéréo, trame incomplète perdue", {1.0f, 3.0f, -2.0f, -4.0f, 9.0f}, 2, {2.0f, -3.0f}},
      {"trois canaux", {1.0f, 2.0f, 4.0f, 0.5f, 0.25f, 0.25f}, 3, {7.0f / 3.0f, 1.0f / 3.0f}},
      {"moins d'échantillons que de canaux", {1.0f, 2.0f}, 3, {}},
      {"vide", {}, 2, {}},
      // Sum first, then divide: (1e8 + 1) + -1e8 is 0 in floats, so the mean is 0.
      {"somme dans l'ordre des canaux", {1e8f, 1.0f, -1e8f}, 3, {0.0f}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The comparison is exact and covers the length, so the expected means are written as float
    // divisions such as 7.0f / 3.0f, not as rounded decimals.
    EXPECT_EQ(mixer_mono(c.entree, c.canaux), c.attendu);
  }
}

TEST(MixerMono, QuaranteHuitKiloHertzStereo) {
  // The odd length leaves one sample after 14400 full pairs; it must not produce a frame of its
  // own.
  const auto entree = rampe(28801);
  const auto mono = mixer_mono(entree, 2);
  ASSERT_EQ(mono.size(), 14400u);
  for (std::size_t i = 0; i < mono.size(); ++i) ASSERT_EQ(mono[i], (entree[2 * i] + entree[2 * i + 1]) / 2.0f) << i;
}

// The resampling rule written with divisions, as a reference.
std::vector<float> reference_16k(const std::vector<float>& e, std::uint64_t f) {
  // 64 bits, because i * f grows up to n * 16000, beyond 32 bits for long inputs.
  const std::uint64_t n = e.size();
  // The zero rate has to be caught before the loop bound divides by f.
  if (f == 0 || n == 0) return {};
  if (f == 16000) return e;
  std::vector<float> s;
  // The length is rounded down: 2 samples at 48000 Hz give 32000 / 48000 = 0 outputs.
  for (std::uint64_t i = 0; i < n * 16000 / f; ++i) {
    const std::uint64_t b = i * f / 16000;
    const std::uint64_t debut = std::min(b, n - 1);
    // Below 16 kHz two successive bounds can coincide, and b + 1 keeps the window at one sample,
    // so the mean never divides by zero. At 8000 Hz, outputs 0 and 1 both have b = 0 and fin = 1,
    // which repeats sample 0.
    const std::uint64_t fin = std::min(std::max((i + 1) * f / 16000, b + 1), n);
    float somme = 0.0f;
    // Added in input order in single precision: another order could round differently and fail the
    // exact comparisons.
    for (std::uint64_t k = debut; k < fin; ++k) somme += e[k];
    s.push_back(somme / static_cast<float>(fin - debut));
  }
  return s;
}

TEST(Reechantillonner16k, CasTypes) {
  const float a = 0.5f, b = -0.25f, c = 0.125f, d = 1.0f;
  struct Cas {
    const char* nom;
    std::vector<float> entree;
    std::uint32_t frequence;
    std::vector<float> attendu;
  };
  const Cas cas[] = {
      {"8000 Hz : chaque échantillon répété", {a, b, c, d}, 8000, {a, a, b, b, c, c, d, d}},
      {"16000 Hz : inchangé", {a, b, c}, 16000, {a, b, c}},
      {"0 Hz : rien", {a, b, c}, 0, {}},
      {"entrée vide", {}, 48000, {}},
      {"trop court pour un échantillon", {a, b}, 48000, {}},
      {"48000 Hz : moyenne de trois", {1.0f, 2.0f, 6.0f, -3.0f, 0.0f, 0.0f}, 48000, {3.0f, -1.0f}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    EXPECT_EQ(reechantillonner_16k(k.entree, k.frequence), k.attendu);
  }
}

TEST(Reechantillonner16k, QuaranteHuitKiloHertzStereoJusquAuBout) {
  auto mono = mixer_mono(rampe(28801), 2);
  const auto sortie = reechantillonner_16k(mono, 48000);
  // 14400 mono samples * 16000 / 48000 = 4800, each the mean of three neighbours.
  ASSERT_EQ(sortie.size(), 4800u);
  for (std::size_t i = 0; i < sortie.size(); ++i)
    ASSERT_EQ(sortie[i], (mono[3 * i] + mono[3 * i + 1] + mono[3 * i + 2]) / 3.0f) << i;
}

TEST(Reechantillonner16k, QuaranteQuatreKiloHertz) {
  // Starting at 0 makes each value its own index, so the sums below spell out which samples a
  // window holds.
  const auto entree = rampe(44100, 0.0f);
  const auto sortie = reechantillonner_16k(entree, 44100);
  ASSERT_EQ(sortie.size(), 16000u);
  // One output spans 44100 / 16000 = 2.75625 inputs. The bounds round down to 0, 2, 5, 8, hence
  // windows of two or three samples.
  EXPECT_EQ(sortie[0], (0.0f + 1.0f) / 2.0f);
  EXPECT_EQ(sortie[1], (2.0f + 3.0f + 4.0f) / 3.0f);
  EXPECT_EQ(sortie[2], (5.0f + 6.0f + 7.0f) / 3.0f);
  // The windows tile the input: the last one ends at its last sample.
  EXPECT_EQ(sortie.back(), (44097.0f + 44098.0f + 44099.0f) / 3.0f);
}

TEST(Reechantillonner16k, SuitLaRegleAvecDivisions) {
  // 10007 is not a multiple of the usual ratios: at 48000 Hz it gives 3335 outputs and leaves the
  // last two samples unused.
  std::vector<float> entree(10007);
  for (std::size_t i = 0; i < entree.size(); ++i) entree[i] = std::sin(0.37f * static_cast<float>(i)) * 0.8f;
  // 15999 and 16001 sit on either side of the rate that returns the input unchanged. At 4294967295
  // Hz, 10007 * 16000 is below the rate, so the result is empty.
  for (const std::uint32_t f :
       {1000u, 8000u, 11025u, 12000u, 15999u, 16001u, 22050u, 44100u, 48000u, 96000u, 192000u, 4294967295u}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(reechantillonner_16k(entree, f), reference_16k(entree, f));
  }
}

TEST(NiveauRms, Table) {
  struct Cas {
    std::vector<float> entree;
    float carres;
  };
  const Cas cas[] = {
      {{3.0f, 4.0f}, 12.5f},
      {{0.0f, 0.0f, 0.0f}, 0.0f},
      {{-0.5f}, 0.25f},
      {{}, 0.0f},
  };
  for (const auto& c : cas) {
    // The mean of squares is (9 + 16) / 2 = 12.5 for the first case. An empty input must give 0,
    // since 0 / 0 would be NaN and equal to nothing.
    EXPECT_EQ(moyenne_carres(c.entree), c.carres);
    EXPECT_EQ(niveau_rms(c.entree), std::sqrt(c.carres));
  }
}

// Bit for bit, so that a sum taken in another order cannot pass as equal.
std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> b(v.size());
  // Unlike ==, this also tells -0.0 from 0.0.
  for (std::size_t i = 0; i < v.size(); ++i) b[i] = std::bit_cast<std::uint32_t>(v[i]);
  return b;
}

// Values of very different sizes, so that every change of summing order shows.
std::vector<float> enregistrement_irregulier(std::size_t n) {
  std::vector<float> v(n);
  // The test on 7 comes first, so index 35 gets the large factor, not the tiny one.
  for (std::size_t i = 0; i < n; ++i)
    v[i] = std::sin(0.731f * static_cast<float>(i)) * (i % 7 == 0 ? 3e4f : i % 5 == 0 ? 1e-6f : 0.9f);
  return v;
}

TEST(ConvertirMono16k, EgalAuxEtapesSeparees) {
  // The small sizes include inputs shorter than one frame, such as 5 samples for 6 channels; the
  // three large ones leave an incomplete frame with 2, 3 and 6 channels.
  for (const std::size_t n : {0u, 1u, 2u, 5u, 4097u, 28801u, 100003u}) {
    const auto brut = enregistrement_irregulier(n);
    for (const std::uint16_t canaux : {0, 1, 2, 3, 6}) {
      for (const std::uint32_t f : {0u, 8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 96000u, 4294967295u}) {
        SCOPED_TRACE(testing::Message() << n << " échantillons, " << canaux << " canaux, " << f << " Hz");
        // The one-pass conversion is held to the result of the separate functions, and its mean
        // square to that of the resampled output, not of the raw input.
        const auto attendu = reechantillonner_16k(mixer_mono(brut, canaux), f);
        const float carres = moyenne_carres(attendu);

        const auto emprunte = convertir_mono_16k(std::span<const float>(brut), canaux, f);
        ASSERT_EQ(bits(emprunte.echantillons), bits(attendu));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(emprunte.moyenne_carres), std::bit_cast<std::uint32_t>(carres));

        // The move gives up the vector it is handed, while brut is needed again for the next rates
        // and channel counts.
        auto copie = brut;
        const auto pris = convertir_mono_16k(std::move(copie), canaux, f);
        ASSERT_EQ(bits(pris.echantillons), bits(attendu));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(pris.moyenne_carres), std::bit_cast<std::uint32_t>(carres));
        ASSERT_EQ(std::sqrt(pris.moyenne_carres), niveau_rms(attendu));
      }
    }
  }
}

TEST(ConvertirMono16k, EnregistrementPrisSansCopie) {
  // With 0 or 1 channel at 16000 Hz there is nothing to mix or resample, so the result can be the
  // caller's own vector.
  for (const std::uint16_t canaux : {0, 1}) {
    auto brut = enregistrement_irregulier(16000);
    // Noted before the move, since brut no longer holds the samples afterwards; the same address
    // in the result proves that nothing was copied.
    const float* donnees = brut.data();
    const auto resultat = convertir_mono_16k(std::move(brut), canaux, 16000);
    EXPECT_EQ(resultat.echantillons.data(), donnees);
    EXPECT_EQ(resultat.echantillons.size(), 16000u);
  }
  // Here the samples do change: 96000 become 48000 mono frames, then 16000 outputs.
  auto stereo = enregistrement_irregulier(96000);
  const auto resultat = convertir_mono_16k(std::move(stereo), 2, 48000);
  EXPECT_EQ(stereo.capacity(), 0u);  // given back, not kept beside the result
  EXPECT_EQ(resultat.echantillons.size(), 16000u);
}

}  // namespace
}  // namespace zelto
