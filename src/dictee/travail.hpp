#pragma once
// The post-recording job: from the 16 kHz samples of one recording to text
// typed at the cursor, on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/application.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

// What a stop hands to its job; the job owns it.
struct TacheTranscription {
  PoigneeApplication application;
  std::vector<float> echantillons;  // 16000 Hz mono
  Reglages copie_reglages;          // the settings read by the stop
};

// Runs the job, brings the tray back, then reports a failure. Never throws.
void traiter_enregistrement(TacheTranscription tache);

// WAV file, engine, history, post-processing, clipboard and typing; a message
// for the user when a step fails.
std::expected<void, std::string> transcrire_et_saisir(Application& application, std::span<const float> echantillons,
                                                      const Reglages& reglages);

// A new name for each job, "zelto-{pid}-{n}.wav", in $TMPDIR (even empty:
// then the bare name), else /tmp.
std::filesystem::path chemin_wav_temporaire();

// A 16-bit PCM mono 16000 Hz WAV file, built in memory and written in one
// piece to a file created for it (mode 0600); an existing file, or a link, of
// that name is an error and is left as it is.
std::expected<void, std::string> ecrire_wav(const std::filesystem::path& chemin, std::span<const float> echantillons);

// Types `texte`: in one call without a delay, else one character per call,
// each followed by a pause of `injection_delay_ms`.
std::expected<void, std::string> saisir_texte(SimulateurClavier& clavier, std::string_view texte,
                                              std::uint32_t injection_delay_ms);

}  // namespace zelto
