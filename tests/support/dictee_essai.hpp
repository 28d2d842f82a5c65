#pragma once
// A bench for dictation tests: private data and configuration folders with a
// model file and a fake engine, a private temporary folder, and an ALSA
// configuration whose default capture reads @DOSSIER@/micro.raw as 16-bit
// mono 16000 Hz (faster than real time, zeros after its end; a FIFO paces it)
// and whose playback writes @DOSSIER@/joue_{rate}_{channels}_{format}.raw.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commun/application.hpp"
#include "reglages/reglages.hpp"
#include "support/alsa_essai.hpp"
#include "support/donnees_factices.hpp"
#include "support/outils.hpp"

namespace zelto::test {

// The fake engine. Each run takes the next number k (from 1), records its
// audio path in "audios" and a copy of the file as "copie-k.wav", waits while
// a file "retenir-k" exists (ten seconds at most), then prints "sortie-k" if
// present, else "sortie", and exits with "code" (0 by default). Its files sit
// in the engine folder.
extern const char* const MOTEUR_FACTICE;

class BancDictee {
 public:
  // `sortie`: the playback PCM's definition in place of the file above.
  explicit BancDictee(const std::string& sortie = "");

  // The settings file, from the defaults changed by `modifier`.
  void regler(const std::function<void(Reglages&)>& modifier);
  // The engine folder, where the fake engine keeps its files.
  std::filesystem::path moteur() const { return donnees.moteur(); }
  std::filesystem::path micro() const { return alsa / "micro.raw"; }
  std::filesystem::path historique() const { return donnees.donnees() / "historique.json"; }

  DonneesFactices donnees;
  ConfigurationAlsa alsa;
  DossierTemporaire temporaire;  // TMPDIR
  VariableTemporaire tmpdir;
};

// Polls `condition` every few milliseconds, for `delai` at most.
bool attendre_que(const std::function<bool()>& condition,
                  std::chrono::milliseconds delai = std::chrono::milliseconds(20000));

// Waits until the running recording's buffer holds at least `nombre` samples;
// false when none runs or the time is up. Takes the recording's lock only to
// copy the buffer's handle.
bool attendre_echantillons(Application& application, std::size_t nombre);

// When a stop has taken its sample count while the capture waits on a
// MicroFifo: only then may the FIFO close, as the zeros that follow would
// count. An audio stream's thread is woken through an eventfd of its own,
// opened with the stream: it reads the start command there, and the stop
// writes the release there after counting, where it stays unread while the
// thread waits on the FIFO.
class ReveilCapture {
 public:
  // Before the start: the eventfds open until then are not the stream's.
  ReveilCapture();
  // After the start: the capture thread has read its start command.
  bool attendre_demarrage();
  // While `arret` runs the stop: the stop has released the stream, so it has
  // counted; or it has ended.
  bool attendre_liberation(const std::future<void>& arret);

 private:
  std::set<int> avant_;
  std::set<int> flux_;
};

// How far process `pid` has read `fichier` (the ALSA file plugin's infile),
// from /proc; -1 while it has not opened it.
long long octets_lus(pid_t pid, const std::filesystem::path& fichier);

// The samples of a 16-bit mono WAV file's data (after its 44-byte header).
std::vector<std::int16_t> echantillons_wav(const std::filesystem::path& chemin);

}  // namespace zelto::test
