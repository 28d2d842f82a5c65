#include "audio/traitement.hpp"

#include <algorithm>
#include <cmath>

namespace zelto {

std::vector<float> mixer_mono(std::span<const float> echantillons, std::uint16_t canaux) {
  if (canaux <= 1) return {echantillons.begin(), echantillons.end()};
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
    if (reste_suivant >= 16000) {
      reste_suivant -= 16000;
      ++s_suivant;
    }
    const std::uint64_t debut = std::min(s, n - 1);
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
  if (echantillons.empty()) return 0.0f;
  float somme = 0.0f;
  for (const float x : echantillons) somme += x * x;
  return somme / static_cast<float>(echantillons.size());
}

float niveau_rms(std::span<const float> echantillons) { return std::sqrt(moyenne_carres(echantillons)); }

}  // namespace zelto
