#pragma once
// Microphone capture: opens the chosen input device and appends its samples,
// converted to 32-bit floats, to a shared buffer up to a sample cap.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/verrou.hpp"
#include "plateforme/alsa.hpp"

namespace zelto {

// The samples of one recording, interleaved in the stream's channel order.
// Shared by the capture callback and the recording; only the callback appends.
struct TamponAudio {
  Verrou<std::vector<float>> echantillons;

  // An unusable buffer counts as holding no samples.
  std::size_t nombre();
  std::vector<float> copie();
  // The samples themselves, without a copy, leaving the buffer empty: for once
  // the stream is released and nothing appends any more.
  std::vector<float> prendre();
};

// What the input stream's data callback owns.
struct ContexteCapture {
  std::shared_ptr<TamponAudio> tampon;
  std::uint64_t plafond = 0;  // most samples the buffer may hold, all channels counted; 0: no cap
};

struct MicroDemarre {
  alsa::Flux flux;
  std::shared_ptr<TamponAudio> tampon;
  std::uint32_t frequence = 0;
  std::uint16_t canaux = 0;
};

// `nom_micro` empty opens the default device; otherwise the first input device
// whose name is exactly `nom_micro`. Fails with a French message.
std::expected<MicroDemarre, std::string> demarrer_micro(std::string_view nom_micro, std::uint32_t max_duration_s);

// Mono 16000 Hz in the first range that allows it, else the device's default.
std::expected<alsa::Configuration, std::string> choisir_configuration_micro(const alsa::Peripherique& peripherique);
// The same rule over ranges already read; `defaut` is read only when needed.
std::expected<alsa::Configuration, std::string> choisir_configuration_micro(
    const std::expected<std::vector<alsa::PlageConfiguration>, std::string>& plages,
    const std::function<std::expected<alsa::Configuration, std::string>()>& defaut);

// max_duration_s × rate × max(channels, 1): 0 means no cap.
std::uint64_t plafond_capture(std::uint32_t max_duration_s, std::uint32_t frequence, std::uint16_t canaux);

// Steps after the configuration: buffer, cap, callback, stream, start.
std::expected<MicroDemarre, std::string> ouvrir_micro(const alsa::Peripherique& peripherique,
                                                      alsa::Configuration configuration, std::uint32_t max_duration_s);

// The device's name, or nothing when the layer cannot give it.
std::optional<std::string> nom_peripherique(alsa::Peripherique peripherique);

void capter_i16(ContexteCapture& contexte, std::span<const std::int16_t> bloc);
void capter_u16(ContexteCapture& contexte, std::span<const std::uint16_t> bloc);
void capter_f32(ContexteCapture& contexte, std::span<const float> bloc);

// "flux audio : {}" on standard error.
void erreur_flux_audio(const std::string& texte);

}  // namespace zelto
