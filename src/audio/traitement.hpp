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

// What the stop keeps of a recording: its 16 kHz mono samples and their mean
// square (whose root is their niveau_rms).
struct Mono16k {
  std::vector<float> echantillons;
  float moyenne_carres = 0.0f;
};

// mixer_mono, then reechantillonner_16k, then moyenne_carres, value for value,
// in one pass over the recording that writes only the 16 kHz samples.
Mono16k convertir_mono_16k(std::span<const float> echantillons, std::uint16_t canaux, std::uint32_t frequence);

// The same, taking the recording over: it is given back to the allocator as
// soon as it is read, and one already 16 kHz mono becomes the result as it is.
Mono16k convertir_mono_16k(std::vector<float>&& echantillons, std::uint16_t canaux, std::uint32_t frequence);

}  // namespace zelto
