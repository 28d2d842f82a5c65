/*
 * Picks an input device and a configuration, then opens a stream whose callback converts each
 * block to floats and appends it to a TamponAudio. demarrer_micro finds the device,
 * choisir_configuration_micro settles channels, rate and format, and ouvrir_micro wires buffer,
 * cap and callback together before starting the stream. The buffer is owned jointly by the
 * callback and the returned MicroDemarre, and each access goes through its lock.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "commun/systeme.hpp"

namespace zelto {

std::size_t TamponAudio::nombre() {
  auto garde = echantillons.verrouiller();
  return garde.inutilisable() ? 0 : garde->size();
}

std::vector<float> TamponAudio::copie() {
  auto garde = echantillons.verrouiller();
  return garde.inutilisable() ? std::vector<float>{} : *garde;
}

std::vector<float> TamponAudio::prendre() {
  auto garde = echantillons.verrouiller();
  // The exchange moves the samples out while the lock is held and leaves an empty vector that is
  // still usable.
  return garde.inutilisable() ? std::vector<float>{} : std::exchange(*garde, {});
}

namespace {

// One lock and one converting pass per block; the vector grows geometrically.
template <class T, class Conversion>
void capter(ContexteCapture& contexte, std::span<const T> bloc, Conversion convertir) {
  auto garde = contexte.tampon->echantillons.verrouiller();
  if (garde.inutilisable()) return;
  auto& echantillons = *garde;
  const std::size_t deja = echantillons.size();
  std::size_t nombre = bloc.size();
  if (contexte.plafond != 0) {
    // This test must come before the subtraction below, which is unsigned and would wrap. With a
    // cap of 480000 and 479800 samples held, a block of 512 adds its first 200, and later blocks
    // add nothing.
    if (deja >= contexte.plafond) return;
    nombre = static_cast<std::size_t>(std::min<std::uint64_t>(contexte.plafond - deja, nombre));
  }
  echantillons.resize(deja + nombre);
  float* sortie = echantillons.data() + deja;
  for (std::size_t i = 0; i < nombre; ++i) sortie[i] = convertir(bloc[i]);
}

}  // namespace

void capter_i16(ContexteCapture& contexte, std::span<const std::int16_t> bloc) {
  // Scaling by 2^-15 maps -32768 to -1.0 and 32767 to just under 1.0; a float holds each 16-bit
  // value exactly.
  capter(contexte, bloc, [](std::int16_t s) { return static_cast<float>(s) * 0x1p-15f; });
}

void capter_u16(ContexteCapture& contexte, std::span<const std::uint16_t> bloc) {
  // Unsigned samples rest at 32768, so they are centred first: 0 gives -1.0, 32768 gives 0.0 and
  // 65535 just under 1.0.
  capter(contexte, bloc, [](std::uint16_t s) { return (static_cast<float>(s) + -32768.0f) * 0x1p-15f; });
}

void capter_f32(ContexteCapture& contexte, std::span<const float> bloc) {
  capter(contexte, bloc, [](float s) { return s; });
}

void erreur_flux_audio(const std::string& texte) { ligne_diagnostic(fmt::format("flux audio : {}", texte)); }

std::optional<std::string> nom_peripherique(alsa::Peripherique peripherique) {
  auto nom = alsa::nom(peripherique);
  // The layer's error text is dropped here; callers learn only that there is no name.
  if (!nom) return std::nullopt;
  return std::move(*nom);
}

std::expected<alsa::Configuration, std::string> choisir_configuration_micro(
    const std::expected<std::vector<alsa::PlageConfiguration>, std::string>& plages,
    const std::function<std::expected<alsa::Configuration, std::string>()>& defaut) {
  if (!plages) return std::unexpected(fmt::format("Microphone illisible : {}", plages.error()));
  for (const auto& plage : *plages) {
    // A mono range of 8000 to 48000 Hz matches, while one of 44100 to 48000 Hz, or any stereo
    // range, does not. A recording made this way needs neither mixing nor resampling in
    // convertir_mono_16k.
    if (plage.canaux == 1 && plage.frequence_min <= 16000 && plage.frequence_max >= 16000)
      return alsa::Configuration{1, 16000, plage.format};
  }
  auto configuration = defaut();
  if (!configuration)
    return std::unexpected(fmt::format("Microphone sans configuration utilisable : {}", configuration.error()));
  return *configuration;
}

std::expected<alsa::Configuration, std::string> choisir_configuration_micro(const alsa::Peripherique& peripherique) {
  return choisir_configuration_micro(alsa::configurations_entree(peripherique),
                                     [&] { return alsa::configuration_entree_defaut(peripherique); });
}

std::uint64_t plafond_capture(std::uint32_t max_duration_s, std::uint32_t frequence, std::uint16_t canaux) {
  // The first factor is widened so that the product is computed in 64 bits: 60 s of stereo at
  // 48000 Hz gives 5760000. Being a multiple of the channel count, the cap falls on a frame
  // boundary.
  return std::uint64_t{max_duration_s} * frequence * std::max<std::uint64_t>(canaux, 1);
}

std::expected<MicroDemarre, std::string> ouvrir_micro(const alsa::Peripherique& peripherique,
                                                      alsa::Configuration configuration, std::uint32_t max_duration_s) {
  auto tampon = std::make_shared<TamponAudio>();
  ContexteCapture contexte{tampon, plafond_capture(max_duration_s, configuration.frequence, configuration.canaux)};

  alsa::RappelEntree rappel;
  using alsa::FormatEchantillon;
  // The index given to emplace must select the callback whose block type matches the device's
  // format. Only one case runs, so the context is moved once; the lambdas are mutable because the
  // capter functions take it by non-const reference.
  switch (configuration.format) {
    case FormatEchantillon::I16:
      rappel.emplace<0>([c = std::move(contexte)](std::span<const std::int16_t> bloc) mutable { capter_i16(c, bloc); });
      break;
    case FormatEchantillon::U16:
      rappel.emplace<1>(
          [c = std::move(contexte)](std::span<const std::uint16_t> bloc) mutable { capter_u16(c, bloc); });
      break;
    case FormatEchantillon::F32:
      rappel.emplace<2>([c = std::move(contexte)](std::span<const float> bloc) mutable { capter_f32(c, bloc); });
      break;
    default:
      // A format with no converter ends here, before any stream is opened.
      return std::unexpected(
          fmt::format("Format audio non pris en charge : {}", alsa::nom_court(configuration.format)));
  }

  auto flux = alsa::construire_flux_entree(peripherique, {configuration.canaux, configuration.frequence},
                                           std::move(rappel), erreur_flux_audio);
  if (!flux) return std::unexpected(fmt::format("Microphone inutilisable : {}", flux.error()));
  if (auto demarre = flux->demarrer(); !demarre) {
    // A stream that was built but did not start is released before the error goes back.
    flux->liberer();
    return std::unexpected(fmt::format("Microphone impossible à démarrer : {}", demarre.error()));
  }
  // Rate and channel count travel with the buffer, since the interleaved samples cannot be
  // interpreted without them.
  return MicroDemarre{std::move(*flux), std::move(tampon), configuration.frequence, configuration.canaux};
}

std::expected<MicroDemarre, std::string> demarrer_micro(std::string_view nom_micro, std::uint32_t max_duration_s) {
  std::optional<alsa::Peripherique> choisi;
  if (nom_micro.empty()) {
    choisi = alsa::peripherique_entree_defaut();
  } else if (auto liste = alsa::peripheriques_entree()) {
    for (auto& peripherique : *liste) {
      const auto nom = alsa::nom(peripherique);
      // A device whose name cannot be read is passed over. If the list itself fails, `choisi`
      // stays empty and the user gets the same message as for a missing microphone.
      if (nom && *nom == nom_micro) {
        choisi = std::move(peripherique);
        break;
      }
    }
  }
  if (!choisi) return std::unexpected(fmt::format("Le microphone « {} » n’est pas disponible.", nom_micro));

  auto configuration = choisir_configuration_micro(*choisi);
  if (!configuration) return std::unexpected(configuration.error());
  return ouvrir_micro(*choisi, *configuration, max_duration_s);
}

}  // namespace zelto
