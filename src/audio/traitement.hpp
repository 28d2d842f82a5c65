#pragma once
// Turning a recording into 16 kHz mono, and measuring its level. All in
// 32-bit floats, sums taken in index order.
#include <cstdint>
#include <span>
#include <vector>

namespace zelto {

// Each whole frame gives the mean of its channels; an incomplete last frame is
// dropped. 0 or 1 channel: the samples unchanged.
std::vector<float> mixer_mono(std::span<const float> echantillons, std::uint16_t canaux);

// Box average going down in rate, repetition going up; 16000 Hz unchanged,
// 0 Hz or no input: nothing.
std::vector<float> reechantillonner_16k(std::span<const float> echantillons, std::uint32_t frequence);

// Mean of the squares (0 for no sample), and its square root.
float moyenne_carres(std::span<const float> echantillons);
float niveau_rms(std::span<const float> echantillons);

}  // namespace zelto
