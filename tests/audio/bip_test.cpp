// The beep's tone and its data callback, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "audio/bip.hpp"

namespace zelto {
namespace {

// Checks the beep from its size to its delivery: dimensions_tonalite turns a duration and a rate
// into a sample count and a fade length, produire_tonalite turns those into samples, and jouer_bip
// copies them block by block into interleaved output. The callback's state lives in ContexteBip:
// the position, behind a lock, moves one tone sample per frame, and remise tells a waiting thread
// that the tone has been handed over. That signal comes on the call after the one that ends the
// tone, so the number of jouer_bip calls matters.
TEST(Bip, Dimensions) {
  struct Cas {
    std::uint32_t duree_ms, frequence;
    DimensionsTonalite attendu;
  };
  // Both divisions truncate: 80 ms at 44100 Hz gives 3528 samples and a fade of 44100 / 200 = 220.
  // The last case needs a 64-bit product, which just fits.
  const Cas cas[] = {
      {80, 48000, {3840, 240}}, {80, 44100, {3528, 220}},
      {10, 8000, {80, 40}},     {80, 199, {15, 0}},  // below 200 Hz: no fade
      {1, 800, {0, 0}},                              // fewer than one sample
      {1000, 100, {100, 0}},    {4294967295u, 4294967295u, {18446744065119617025ull / 1000, 4294967295u / 200}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(testing::Message() << c.duree_ms << " ms à " << c.frequence << " Hz");
    EXPECT_EQ(dimensions_tonalite(c.duree_ms, c.frequence), c.attendu);
  }
}

// The envelope by the index ranges of each case, written out rather than derived.
struct Partie {
  std::uint64_t debut, fin;  // fin excluded
  enum { Montee, Plat, Descente } forme;
};

// n must be at least 1, since sample 0 is read, and l may be 0 only when every part is Plat,
// because the slopes divide by it.
void verifier_tonalite(std::uint64_t n, std::uint64_t l, std::uint32_t frequence_hz, std::uint32_t frequence,
                       const std::vector<Partie>& parties) {
  const auto tonalite = produire_tonalite(n, l, frequence_hz, frequence);
  ASSERT_EQ(tonalite.size(), n);
  EXPECT_EQ(tonalite[0], 0.0f);
  std::uint64_t vus = 0;
  for (const auto& p : parties) {
    for (std::uint64_t i = p.debut; i < p.fin; ++i, ++vus) {
      float e = 1.0f;
      if (p.forme == Partie::Montee) e = static_cast<float>(i) / static_cast<float>(l);
      if (p.forme == Partie::Descente) e = static_cast<float>(n - i) / static_cast<float>(l);
      // Same float operations in the same order as the tone: the comparison below is exact, and
      // another grouping could round differently.
      const float phase =
          ((static_cast<float>(i) * static_cast<float>(frequence_hz)) * 6.2831855f) / static_cast<float>(frequence);
      ASSERT_EQ(tonalite[i], (std::sin(phase) * 0.2f) * e) << i;
      // And near the ideal tone computed in double precision.
      const double ideal = 0.2 * std::sin(2 * std::numbers::pi * static_cast<double>(i) * frequence_hz / frequence) * e;
      // Near sample 3839 at 880 Hz the phase is about 442 radians, where floats are 3e-5 apart, so
      // only a tolerance can hold against the double result.
      ASSERT_NEAR(tonalite[i], ideal, 2e-5) << i;
    }
  }
  // The parts must add up to the whole tone, or some samples would go unchecked.
  EXPECT_EQ(vus, n);
}

TEST(Bip, Tonalites) {
  {
    SCOPED_TRACE("880 Hz, 80 ms à 48000 Hz");
    verifier_tonalite(3840, 240, 880, 48000,
                      {{0, 240, Partie::Montee}, {240, 3600, Partie::Plat}, {3600, 3840, Partie::Descente}});
    const auto t = produire_tonalite(3840, 240, 880, 48000);
    const float p = ((3839.0f * 880.0f) * 6.2831855f) / 48000.0f;
    EXPECT_EQ(t[3839], (std::sin(p) * 0.2f) * (1.0f / 240.0f));  // last envelope 1/L
  }
  {
    SCOPED_TRACE("10 ms à 8000 Hz : pas de plat, l'échantillon 40 à 1.0");
    // The fall starts at n - L = 40 with envelope (80 - 40) / 40 = 1, so the peak belongs to the
    // descent.
    verifier_tonalite(80, 40, 880, 8000, {{0, 40, Partie::Montee}, {40, 80, Partie::Descente}});
    const auto t = produire_tonalite(80, 40, 880, 8000);
    const float p = ((40.0f * 880.0f) * 6.2831855f) / 8000.0f;
    EXPECT_EQ(t[40], std::sin(p) * 0.2f);
  }
  {
    SCOPED_TRACE("n impair, L = n div 2 : le milieu à 1.0");
    verifier_tonalite(81, 40, 440, 8100, {{0, 40, Partie::Montee}, {40, 41, Partie::Plat}, {41, 81, Partie::Descente}});
  }
  {
    SCOPED_TRACE("L = 0 : pas d'enveloppe");
    verifier_tonalite(15, 0, 50, 199, {{0, 15, Partie::Plat}});
  }
  // Tested apart because verifier_tonalite reads sample 0.
  EXPECT_TRUE(produire_tonalite(0, 0, 880, 48000).empty());
}

TEST(Bip, JouerBip) {
  struct Cas {
    const char* nom;
    std::size_t canaux;
    std::size_t position;
    std::size_t taille_bloc;
    std::vector<float> attendu;
    std::size_t position_apres;
    // The block that ends the tone is not written yet: only the next one tells.
    bool remise;
  };
  // Position counts tone samples, not output values: the block of 5 in stereo has room for only
  // one channel of its third frame, yet the position still reaches 3.
  const Cas cas[] = {
      {"stéréo : chaque échantillon sur les deux canaux", 2, 0, 8, {1, 1, 2, 2, 3, 3, 0, 0}, 3, false},
      {"dernière trame plus courte", 2, 0, 5, {1, 1, 2, 2, 3}, 3, false},
      {"mono, reprise en cours de tonalité", 1, 1, 4, {2, 3, 0, 0}, 3, false},
      {"tonalité épuisée : silence, position inchangée", 3, 3, 6, {0, 0, 0, 0, 0, 0}, 3, true},
      {"0 canal compté comme 1", 0, 0, 2, {1, 2}, 2, false},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    ContexteBip c{{1.0f, 2.0f, 3.0f}, std::make_shared<Verrou<std::size_t>>(std::in_place, k.position), k.canaux};
    // 7 is in neither the tone nor the silence, so a value left unwritten shows.
    std::vector<float> bloc(k.taille_bloc, 7.0f);
    jouer_bip(c, bloc);
    EXPECT_EQ(bloc, k.attendu);
    EXPECT_EQ(*c.position->verrouiller(), k.position_apres);
    // A deadline already past makes this a poll: it reports the state without waiting.
    EXPECT_EQ(c.remise->attendre_jusqu_a(std::chrono::steady_clock::time_point{}), k.remise);
  }
}

TEST(Bip, RemiseAttendueSurUnAutreFil) {
  ContexteBip c{{1.0f, 2.0f}, std::make_shared<Verrou<std::size_t>>(), 1};
  std::vector<float> bloc(2);
  jouer_bip(c, bloc);
  EXPECT_FALSE(c.remise->attendre_jusqu_a(std::chrono::steady_clock::now()));
  std::thread fil([&] { jouer_bip(c, bloc); });
  // The hour is only a bound; the second call, finding the tone used up, ends the wait. EXPECT
  // rather than ASSERT, so that a failure still reaches the join: destroying a joinable thread
  // ends the program.
  EXPECT_TRUE(c.remise->attendre_jusqu_a(std::chrono::steady_clock::now() + std::chrono::hours(1)));
  fil.join();
}

TEST(Bip, BlocDe1024EnStereoConsomme512Echantillons) {
  ContexteBip c{produire_tonalite(3840, 240, 880, 48000), std::make_shared<Verrou<std::size_t>>(), 2};
  std::vector<float> bloc(1024);
  jouer_bip(c, bloc);
  EXPECT_EQ(*c.position->verrouiller(), 512u);
  for (std::size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(bloc[2 * i], c.echantillons[i]);
    ASSERT_EQ(bloc[2 * i + 1], c.echantillons[i]);
  }
}

TEST(Bip, PositionInutilisable) {
  ContexteBip c{{1.0f, 2.0f}, std::make_shared<Verrou<std::size_t>>(), 1};
  c.position->marquer_inutilisable();
  std::vector<float> bloc(4, 7.0f);
  jouer_bip(c, bloc);
  // With the position unusable the callback leaves the block as it was, without even writing
  // silence.
  EXPECT_EQ(bloc, std::vector<float>(4, 7.0f));
  // Nothing more will be played: the caller is not held.
  EXPECT_TRUE(c.remise->attendre_jusqu_a(std::chrono::steady_clock::time_point{}));
}

TEST(Bip, ErreurDeSortie) {
  testing::internal::CaptureStderr();
  erreur_sortie_audio("Broken pipe");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sortie audio : Broken pipe\n");
}

}  // namespace
}  // namespace zelto
