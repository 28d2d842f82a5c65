#pragma once
// Push-to-talk: the start opens the microphone and keeps the recording; the
// stop takes it out, turns it into 16 kHz mono, rejects what is too short,
// silent or too quiet, and hands the rest to its job on the blocking pool.
// Neither returns anything: the outcome shows in the tray, the menu, the
// beeps, standard error or a problem report.
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/capture.hpp"
#include "commun/application.hpp"
#include "commun/verrou.hpp"
#include "plateforme/alsa.hpp"

namespace zelto {

// The recording in progress.
struct Captation {
  alsa::Flux flux;
  std::shared_ptr<TamponAudio> tampon;
  std::uint32_t frequence = 0;
  std::uint16_t canaux = 0;
};

// A managed state of the application: empty while idle. The start holds it
// over the beep and the microphone's opening, so two starts never both open
// it; nobody waits for the main thread while holding it.
struct EnCours : Verrou<std::optional<Captation>> {};

// From the shortcut listener thread or the main thread.
void demarrer_dictee(const PoigneeApplication& application);
void arreter_dictee(const PoigneeApplication& application);

}  // namespace zelto
