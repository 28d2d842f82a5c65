#pragma once
// The post-recording job: from the 16 kHz samples of one recording to text
// typed at the cursor, on the blocking pool.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/application.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

// A managed state of the application: the jobs type in the order of their
// stops. Jobs overlap when the user dictates again before the last text is
// typed; their key events must not interleave, nor a later text come first.
class OrdreSaisie {
 public:
  // One job's place in the order, given back when its last copy goes, typed
  // or not: the turn then passes on. An empty ticket waits for nobody.
  class Ticket {
   public:
    // Blocks until every ticket taken before this one is given back.
    void attendre_tour() const;
    void rendre() { place_.reset(); }

   private:
    friend class OrdreSaisie;
    struct Place;
    std::shared_ptr<Place> place_;
  };

  // Taken by the stop, which never waits here.
  Ticket prendre();

 private:
  void rendre(std::uint64_t numero);

  std::mutex mutex_;
  std::condition_variable tour_change_;
  std::uint64_t distribues_ = 0;
  std::uint64_t tour_ = 0;              // the ticket that may type
  std::set<std::uint64_t> rendus_tot_;  // given back before their turn came
};

// What a stop hands to its job; the job owns it.
struct TacheTranscription {
  PoigneeApplication application;
  std::vector<float> echantillons;  // 16000 Hz mono
  Reglages copie_reglages;          // the settings read by the stop
  OrdreSaisie::Ticket tour;         // taken by the stop, so the typing keeps the dictations' order
};

// Runs the job, brings the tray back, then reports a failure. Never throws.
void traiter_enregistrement(TacheTranscription tache);

// WAV file, engine, history, post-processing, clipboard and typing; a message
// for the user when a step fails. The typing waits for `tour`; the turn passes
// on once the simulator is released, and at once when there is nothing to type.
std::expected<void, std::string> transcrire_et_saisir(Application& application, std::span<const float> echantillons,
                                                      const Reglages& reglages, OrdreSaisie::Ticket tour = {});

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
