/*
 * Brings interleaved recordings down to 16 kHz mono and measures their mean square. mixer_mono,
 * reechantillonner_16k and moyenne_carres do this in separate passes; convertir_mono_16k fuses
 * them through templates chosen by channel count and rate. Both routes must do the same float
 * operations in the same order, because float sums depend on order and the results are meant to be
 * equal. A change to the arithmetic of one route therefore has to be repeated in the other.
 */
#include "audio/traitement.hpp"

#include <algorithm>
#include <cmath>

namespace zelto {

std::vector<float> mixer_mono(std::span<const float> echantillons, std::uint16_t canaux) {
  if (canaux <= 1) return {echantillons.begin(), echantillons.end()};
  // The division drops an incomplete last frame: 7 samples over 3 channels give 2 frames.
  const std::size_t trames = echantillons.size() / canaux;
  std::vector<float> mono(trames);
  const float* e = echantillons.data();
  if (canaux == 2) {
    // x / 2 and x * 0.5 round alike; the multiplication lets the loop vectorise.
    for (std::size_t t = 0; t < trames; ++t) mono[t] = (e[2 * t] + e[2 * t + 1]) * 0.5f;
    return mono;
  }
  const float diviseur = static_cast<float>(canaux);
  for (std::size_t t = 0; t < trames; ++t) {
    const float* trame = e + t * canaux;
    float somme = trame[0];
    for (std::size_t c = 1; c < canaux; ++c) somme += trame[c];
    mono[t] = somme / diviseur;
  }
  return mono;
}

std::vector<float> reechantillonner_16k(std::span<const float> echantillons, std::uint32_t frequence) {
  const std::uint64_t n = echantillons.size();
  if (frequence == 0 || n == 0) return {};
  if (frequence == 16000) return {echantillons.begin(), echantillons.end()};
  // Rounded down, so a very short input can give no output: one sample at 48000 Hz yields none,
  // while 441 at 44100 Hz yield 160.
  const std::uint64_t sortie = n * 16000 / frequence;
  std::vector<float> resultat(sortie);
  const float* e = echantillons.data();
  // s(i) = (i × frequence) div 16000, followed without dividing: frequence =
  // pas × 16000 + surplus, and `reste` is (i × frequence) mod 16000.
  const std::uint64_t pas = frequence / 16000;
  const std::uint64_t surplus = frequence % 16000;
  std::uint64_t s = 0, reste = 0;
  for (std::uint64_t i = 0; i < sortie; ++i) {
    std::uint64_t s_suivant = s + pas;
    std::uint64_t reste_suivant = reste + surplus;
    // Both terms are below 16000, so one carry is enough. At 44100 Hz, pas is 2 and surplus 12100:
    // output 0 covers samples 0 and 1, and output 1 carries and covers samples 2 to 4.
    if (reste_suivant >= 16000) {
      reste_suivant -= 16000;
      ++s_suivant;
    }
    const std::uint64_t debut = std::min(s, n - 1);
    // Going up in rate, s may not advance, so the window is kept at one sample or more and the
    // division below is never by zero. At 8000 Hz, each sample is repeated twice.
    const std::uint64_t fin = std::min(std::max(s_suivant, s + 1), n);
    float somme = e[debut];
    for (std::uint64_t k = debut + 1; k < fin; ++k) somme += e[k];
    resultat[i] = somme / static_cast<float>(fin - debut);
    s = s_suivant;
    reste = reste_suivant;
  }
  return resultat;
}

float moyenne_carres(std::span<const float> echantillons) {
  // Without this test, an empty input would divide 0 by 0 and give NaN.
  if (echantillons.empty()) return 0.0f;
  float somme = 0.0f;
  for (const float x : echantillons) somme += x * x;
  return somme / static_cast<float>(echantillons.size());
}

float niveau_rms(std::span<const float> echantillons) { return std::sqrt(moyenne_carres(echantillons)); }

namespace {

// Frame t of the recording as mixer_mono gives it. C: 1 for 0 or 1 channel,
// 2 for stereo, 0 for any other count.
template <int C>
struct Mixage {
  const float* e;
  std::size_t canaux;

  // Follows mixer_mono's arithmetic for the same channel count. No bounds check is made: t must be
  // below the number of whole frames.
  float operator()(std::uint64_t t) const {
    if constexpr (C == 1) {
      return e[t];
    } else if constexpr (C == 2) {
      return (e[2 * t] + e[2 * t + 1]) * 0.5f;
    } else {
      const float* trame = e + t * canaux;
      float somme = trame[0];
      for (std::size_t c = 1; c < canaux; ++c) somme += trame[c];
      return somme / static_cast<float>(canaux);
    }
  }
};

// Outputs [i0, i1) of reechantillonner_16k over the n mixed frames. P: the
// whole number of frames per output when the rate is P × 16000, 0 for any rate.
template <int C, int P>
void moyennes(const Mixage<C>& mono, std::uint64_t n, std::uint64_t frequence, std::uint64_t i0, std::uint64_t i1,
              float* __restrict sortie) {
  if constexpr (P == 1) {
    for (std::uint64_t i = i0; i < i1; ++i) sortie[i - i0] = mono(i);
  } else if constexpr (P > 1) {
    // Every window is whole here: n × 16000 div frequence outputs of P frames.
    for (std::uint64_t i = i0; i < i1; ++i) {
      // At 48000 Hz P is 3, and output 2 averages frames 6, 7 and 8, the same window as the
      // general branch finds with a surplus of 0.
      float somme = mono(i * P);
      for (std::uint64_t k = 1; k < P; ++k) somme += mono(i * P + k);
      sortie[i - i0] = somme / static_cast<float>(P);
    }
  } else {
    const std::uint64_t pas = frequence / 16000;
    const std::uint64_t surplus = frequence % 16000;
    // Restarts the running position at any block, as if the loop had come from 0. For i0 = 4096 at
    // 44100 Hz, s is 11289 and reste 9600.
    std::uint64_t s = i0 * frequence / 16000, reste = i0 * frequence % 16000;
    for (std::uint64_t i = i0; i < i1; ++i) {
      std::uint64_t s_suivant = s + pas;
      std::uint64_t reste_suivant = reste + surplus;
      if (reste_suivant >= 16000) {
        reste_suivant -= 16000;
        ++s_suivant;
      }
      const std::uint64_t debut = std::min(s, n - 1);
      const std::uint64_t fin = std::min(std::max(s_suivant, s + 1), n);
      float somme = mono(debut);
      for (std::uint64_t k = debut + 1; k < fin; ++k) somme += mono(k);
      sortie[i - i0] = somme / static_cast<float>(fin - debut);
      s = s_suivant;
      reste = reste_suivant;
    }
  }
}

// Block by block, so that the squares are summed in index order while the
// block is still in the cache.
template <int C, int P>
float remplir(const Mixage<C>& mono, std::uint64_t n, std::uint64_t frequence, std::vector<float>& sortie) {
  constexpr std::uint64_t BLOC = 4096;
  const std::uint64_t total = sortie.size();
  // One sum runs across all the blocks. Partial sums per block could round differently from
  // moyenne_carres.
  float somme = 0.0f;
  for (std::uint64_t i0 = 0; i0 < total; i0 += BLOC) {
    const std::uint64_t i1 = std::min(i0 + BLOC, total);
    float* bloc = sortie.data() + i0;
    moyennes<C, P>(mono, n, frequence, i0, i1, bloc);
    for (std::uint64_t k = 0; k < i1 - i0; ++k) somme += bloc[k] * bloc[k];
  }
  return total == 0 ? 0.0f : somme / static_cast<float>(total);
}

template <int C>
float remplir(const Mixage<C>& mono, std::uint64_t n, std::uint64_t frequence, std::vector<float>& sortie) {
  // 16000 and 48000 Hz get loops with a fixed window size; other rates, including other multiples
  // of 16000, take the general branch.
  if (frequence == 16000) return remplir<C, 1>(mono, n, frequence, sortie);
  if (frequence == 48000) return remplir<C, 3>(mono, n, frequence, sortie);
  return remplir<C, 0>(mono, n, frequence, sortie);
}

}  // namespace

Mono16k convertir_mono_16k(std::span<const float> echantillons, std::uint16_t canaux, std::uint32_t frequence) {
  const std::uint64_t n = canaux <= 1 ? echantillons.size() : echantillons.size() / canaux;
  // Leaves before the division by the rate, with no samples and a level of 0.
  if (frequence == 0 || n == 0) return {};
  Mono16k resultat;
  resultat.echantillons.resize(n * 16000 / frequence);
  const float* e = echantillons.data();
  if (canaux <= 1)
    resultat.moyenne_carres = remplir(Mixage<1>{e, 1}, n, frequence, resultat.echantillons);
  else if (canaux == 2)
    resultat.moyenne_carres = remplir(Mixage<2>{e, 2}, n, frequence, resultat.echantillons);
  else
    resultat.moyenne_carres = remplir(Mixage<0>{e, canaux}, n, frequence, resultat.echantillons);
  return resultat;
}

Mono16k convertir_mono_16k(std::vector<float>&& echantillons, std::uint16_t canaux, std::uint32_t frequence) {
  // Taking the samples into a local empties the caller's vector and ties their lifetime to this
  // call, whichever path is taken.
  std::vector<float> brut = std::move(echantillons);
  if (canaux <= 1 && frequence == 16000) {
    // Measured before the move, which would leave `brut` without its samples.
    const float carres = moyenne_carres(brut);
    return {std::move(brut), carres};
  }
  return convertir_mono_16k(std::span<const float>(brut), canaux, frequence);  // `brut` freed on return
}

}  // namespace zelto
