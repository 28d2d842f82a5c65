// Goal: the stop path of a 48 kHz stereo recording of 30 s, 120 s and 600 s
// within 3 times a memcpy of the recording's bytes into fresh memory, growing
// linearly with the length, and needing at most 0.25 times the recording's
// size of memory above the recording itself.
//
// Each measure runs in a fresh process that first records as the capture
// callback does (blocks of 1024 16-bit samples into the shared buffer), puts
// that buffer in the recording in progress with a real capture stream (ALSA
// reading a file), lets go of the callback's share as the stream's release
// does, sets its peak resident memory back to the current value, then times
// once:
//   stop path: the program's own arreter_dictee and the job it hands over,
//     through a recording application handle: buffer take-out, the stream's
//     release, mixing, resampling and mean square in one pass, the raw buffer
//     freed, the silence tests, then the job's WAV file written to the
//     temporary folder. The engine file is there but cannot be run, so the
//     job ends right after the WAV file, with a problem report;
//   memcpy: malloc of the same number of bytes and memcpy into it.
// Peak memory above the recording is VmHWM less VmRSS at the start of the
// timed part. The two sides alternate round by round; ratios are paired per
// round. Usage: bench_arret [--tours N] (default 9).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "banc.hpp"
#include "dictee/affichage.hpp"
#include "dictee/dictee.hpp"
#include "support/application_factice.hpp"
#include "support/dictee_essai.hpp"

namespace {

using namespace zelto;

constexpr std::uint32_t FREQUENCE = 48000;
constexpr std::uint16_t CANAUX = 2;

// Speech-like: a few tones under a moving envelope, plus noise.
std::shared_ptr<TamponAudio> enregistrer(std::uint32_t secondes) {
  ContexteCapture contexte{std::make_shared<TamponAudio>(), plafond_capture(3600, FREQUENCE, CANAUX)};
  const std::uint64_t total = std::uint64_t{secondes} * FREQUENCE * CANAUX;
  std::vector<std::int16_t> bloc(1024);
  std::uint32_t alea = 12345;
  for (std::uint64_t fait = 0; fait < total; fait += bloc.size()) {
    for (std::size_t i = 0; i < bloc.size(); i += 2) {
      const double t = static_cast<double>(fait + i) / (2.0 * FREQUENCE);
      const double enveloppe = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
      alea = alea * 1664525u + 1013904223u;
      const double bruit = (static_cast<double>(alea >> 16) / 65536.0 - 0.5) * 0.05;
      const double s = enveloppe * (0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1375 * t)) + bruit;
      bloc[i] = static_cast<std::int16_t>(s * 32767);
      bloc[i + 1] = static_cast<std::int16_t>(s * 30000);
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bloc.size(), total - fait));
    capter_i16(contexte, std::span<const std::int16_t>(bloc.data(), n));
  }
  return contexte.tampon;  // the callback's share goes, as with the stream's release
}

double secondes_depuis(std::chrono::steady_clock::time_point debut) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

int enfant(const std::string& cote, std::uint32_t secondes) {
  // Settings, model and engine files, and a capture device reading a file.
  test::BancDictee banc;
  banc.regler([](Reglages& r) { r.start_beep = r.end_beep = false; });
  banc.donnees.installer_moteur("", 0644);
  test::ecrire_brut(banc.micro(), std::vector<std::int16_t>(1024));
  auto application = std::make_shared<test::ApplicationFactice>();

  auto tampon = enregistrer(secondes);
  const double brut_kio = static_cast<double>(tampon->nombre() * sizeof(float)) / 1024.0;
  double duree = 0;
  if (cote == "arret") {
    auto micro = demarrer_micro("", 1);
    if (!micro) {
      std::fprintf(stderr, "no capture stream: %s\n", micro.error().c_str());
      return 1;
    }
    application->etat<EnCours>().verrouiller()->emplace(Captation{std::move(micro->flux), tampon, FREQUENCE, CANAUX});
    application->etat<SuiviAffichage>().debut_enregistrement();
    tampon.reset();  // the recording holds the only share, as after the start
    banc::remettre_pic();
    const long depart_kio = banc::memoire_kio("VmRSS");
    const auto debut = std::chrono::steady_clock::now();
    arreter_dictee(application);
    application->attendre_taches();
    duree = secondes_depuis(debut);
    banc::publier("pic_kio", static_cast<double>(banc::memoire_kio("VmHWM") - depart_kio));
    // The recording went to its job, which wrote its WAV file and stopped at
    // the engine.
    const auto etats = application->etats_icone();
    const auto notifications = application->notifications();
    if (std::find(etats.begin(), etats.end(), EtatIcone::TranscriptionEnCours) == etats.end() ||
        notifications.size() != 1 || notifications[0].second.starts_with("Audio non écrit")) {
      std::fprintf(stderr, "stop path did not reach the engine\n");
      return 1;
    }
  } else {
    banc::remettre_pic();
    const long depart_kio = banc::memoire_kio("VmRSS");
    auto source = tampon->echantillons.verrouiller();
    const std::size_t octets = source->size() * sizeof(float);
    const auto debut = std::chrono::steady_clock::now();
    void* copie = std::malloc(octets);
    std::memcpy(copie, source->data(), octets);
    duree = secondes_depuis(debut);
    banc::garder(copie);
    std::free(copie);
    banc::publier("pic_kio", static_cast<double>(banc::memoire_kio("VmHWM") - depart_kio));
  }
  banc::publier("duree_s", duree);
  banc::publier("brut_kio", brut_kio);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--enfant")
    return enfant(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])));

  const int tours = banc::tours(argc, argv, 9);
  std::printf("Stop path of 48 kHz stereo against memcpy into fresh memory, %d interleaved rounds, one process each\n",
              tours);
  std::map<std::uint32_t, std::vector<double>> arret_s;
  for (const std::uint32_t secondes : {30u, 120u, 600u}) {
    std::vector<double> arret, copie, pic_arret, pic_copie;
    double brut_kio = 0;
    const auto mesurer = [&](const char* cote, std::vector<double>& durees, std::vector<double>& pics) {
      const auto v = banc::enfant({cote, std::to_string(secondes)});
      durees.push_back(v.at("duree_s"));
      pics.push_back(v.at("pic_kio") / v.at("brut_kio"));
      brut_kio = v.at("brut_kio");
    };
    banc::alterner(tours, {[&] { mesurer("arret", arret, pic_arret); }, [&] { mesurer("memcpy", copie, pic_copie); }});
    arret_s[secondes] = arret;
    const auto ratio = banc::rapports(arret, copie);
    std::printf("\n%u s (%.1f MiB of samples)\n", secondes, brut_kio / 1024);
    std::printf("  stop path   %s ms\n", banc::decrire(arret, 1e3).c_str());
    std::printf("  memcpy      %s ms\n", banc::decrire(copie, 1e3).c_str());
    std::printf("  ratio       %s   (goal <= 3, paired per round)\n", banc::decrire(ratio).c_str());
    std::printf("  peak memory above the recording, times its size: stop path %s (goal <= 0.25); memcpy %s\n",
                banc::decrire(pic_arret, 1, 3).c_str(), banc::decrire(pic_copie, 1, 3).c_str());
  }
  const auto mediane = [&](std::uint32_t s) { return banc::resumer(arret_s[s]).mediane; };
  std::printf("\ngrowth of the stop path's median: 30 s -> 120 s x%.2f (length x4), 120 s -> 600 s x%.2f (length x5)\n",
              mediane(120) / mediane(30), mediane(600) / mediane(120));
  return 0;
}
