#pragma once
// Our audio layer over ALSA (libasound): devices, their configurations, and
// input and output streams that run on a thread of their own.
//
// A stream's thread is started when the stream is built and calls its data
// callback with each block of interleaved samples once the stream is started
// (snd_pcm_readi / snd_pcm_writei, RW_INTERLEAVED, woken by poll: no busy
// loop on a real device). Releasing a stream stops it at once (no drain),
// joins the thread and destroys the callbacks; no callback runs afterwards.
// Error texts are ALSA's own (snd_strerror) behind a short French context.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelto::alsa {

// Sample formats, in native byte order. I64 and U64 have no ALSA format and
// never come from a device; they exist for their short names.
enum class FormatEchantillon : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32
};

// "I16", "F32", "DsdU8"…
std::string_view nom_court(FormatEchantillon format);

// A PCM by its ALSA name, with the description of its hint (empty when none).
struct Peripherique {
  std::string pcm;
  std::string description;
};

// The PCM `default`, described as "Default Audio Device".
Peripherique peripherique_entree_defaut();
Peripherique peripherique_sortie_defaut();

// The PCMs whose hint says they capture (IOID "Input" or no IOID), in the
// order of snd_device_name_hint(-1, "pcm", …), but for the PCM "null".
std::expected<std::vector<Peripherique>, std::string> peripheriques_entree();

// The first line of the description (its "\n" or "\r\n" removed), or the PCM
// name when the description is empty. Fails only when both are empty.
std::expected<std::string, std::string> nom(const Peripherique& peripherique);

struct PlageConfiguration {
  std::uint16_t canaux = 0;
  std::uint32_t frequence_min = 0;
  std::uint32_t frequence_max = 0;
  FormatEchantillon format = FormatEchantillon::I16;
  bool operator==(const PlageConfiguration&) const = default;
};

struct Configuration {
  std::uint16_t canaux = 0;
  std::uint32_t frequence = 0;
  FormatEchantillon format = FormatEchantillon::I16;
  bool operator==(const Configuration&) const = default;
};

// The capture configurations that the device's hardware parameters allow.
// Order: by format (I16, F32, U16, I32, U32, I24, U24, I8, U8, F64, DsdU8,
// DsdU16, DsdU32), then by channel count rising from the device's minimum
// (counts above 32 are not listed); each range holds the rates allowed for
// that format and channel count.
std::expected<std::vector<PlageConfiguration>, std::string> configurations_entree(const Peripherique& peripherique);

// The device's preferred configuration: the first format it allows in the
// order F32, I16, U16, then the order above; the channel count nearest to 2;
// the rate nearest to 48000 Hz.
std::expected<Configuration, std::string> configuration_entree_defaut(const Peripherique& peripherique);
std::expected<Configuration, std::string> configuration_sortie_defaut(const Peripherique& peripherique);

// What a stream is built with; the buffer is the layer's default: about 40 ms
// in periods of about 10 ms (one period is one block).
struct ConfigurationFlux {
  std::uint16_t canaux = 0;
  std::uint32_t frequence = 0;
};

using RappelErreur = std::move_only_function<void(const std::string& texte)>;
// The data callback of an input stream; its alternative chooses the format.
using RappelEntree = std::variant<std::move_only_function<void(std::span<const std::int16_t>)>,
                                  std::move_only_function<void(std::span<const std::uint16_t>)>,
                                  std::move_only_function<void(std::span<const float>)>>;
// Fills one block of interleaved 32-bit float samples to play.
using RappelSortie = std::move_only_function<void(std::span<float>)>;
// Called once on the stream's thread when the stream stops for good before its
// release (an error it cannot recover from): no block will be asked for again.
using RappelFin = std::move_only_function<void()>;

class Flux {
 public:
  Flux(Flux&&) noexcept;
  Flux& operator=(Flux&&) noexcept;
  ~Flux();

  // After it the thread delivers blocks.
  std::expected<void, std::string> demarrer();
  // Stops at once, joins the thread, destroys the callbacks. Idempotent.
  void liberer();

  struct Etat;

 private:
  friend std::expected<Flux, std::string> construire_flux_entree(const Peripherique&, ConfigurationFlux, RappelEntree,
                                                                 RappelErreur);
  friend std::expected<Flux, std::string> construire_flux_sortie(const Peripherique&, ConfigurationFlux, RappelSortie,
                                                                 RappelErreur, RappelFin);
  explicit Flux(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> etat_;
};

std::expected<Flux, std::string> construire_flux_entree(const Peripherique& peripherique,
                                                        ConfigurationFlux configuration, RappelEntree donnees,
                                                        RappelErreur erreur);
std::expected<Flux, std::string> construire_flux_sortie(const Peripherique& peripherique,
                                                        ConfigurationFlux configuration, RappelSortie donnees,
                                                        RappelErreur erreur, RappelFin fin = {});

}  // namespace zelto::alsa
