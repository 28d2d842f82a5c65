// Goal: the program's own cost in file mode (start, settings, preparation,
// prompt, spawn, output) under 10 ms above the engine's own run.
//
// The engine is a script that prints one line and exits. Every round runs it
// alone, with the arguments zelto gives it, and runs `zelto FILE -q`, in the
// order that turns every round; the difference is taken per round. The
// resident memory of the zelto process alone (its peak, without the engine's)
// is read apart, through /usr/bin/time, after the timed rounds.
// Usage: bench_transcription_fichier [--tours N] (default 41).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "banc.hpp"
#include "support/donnees_factices.hpp"
#include "support/outils.hpp"

namespace {

using namespace zelto;

struct Installation {
  test::DonneesFactices donnees;
  std::filesystem::path audio, moteur, modele;
  Installation() {
    moteur = donnees.installer_moteur("echo 'Bonjour tout le monde.'\n");
    modele = donnees.creer_modele("ggml-small.bin", 10);
    audio = donnees.racine() / "audio.wav";
    test::ecrire(audio, "RIFF");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int tours = banc::tours(argc, argv, 41);
  Installation i;
  const std::vector<std::string> arguments_moteur{
      "-m", i.modele.string(), "-f", i.audio.string(),  "-l",         "auto", "-t",
      "4",  "--temperature",   "0",  "--no-timestamps", "--no-prints"};
  const std::vector<std::string> arguments_zelto{i.audio.string(), "-q"};
  std::printf("file mode against the engine alone, %d interleaved rounds\n", tours);

  std::vector<double> moteur, zelto;
  const std::string texte = "Bonjour tout le monde.\n";
  banc::alterner(
      tours, {[&] { moteur.push_back(banc::lancer(i.moteur, arguments_moteur, texte).at("processus_s")); },
              [&] { zelto.push_back(banc::lancer(test::binaire_zelto(), arguments_zelto, texte).at("processus_s")); }});
  std::vector<double> ecart;
  for (std::size_t k = 0; k < zelto.size(); ++k) ecart.push_back(zelto[k] - moteur[k]);

  std::printf("\ntime, ms: median (quartiles, range)\n");
  std::printf("  engine alone         %s\n", banc::decrire(moteur, 1e3).c_str());
  std::printf("  zelto FILE -q        %s\n", banc::decrire(zelto, 1e3).c_str());
  std::printf("  zelto's own cost     %s   (paired per round; goal < 10 ms)\n", banc::decrire(ecart, 1e3).c_str());

  std::vector<std::string> mesure{"-f", "pic_kio=%M", test::binaire_zelto().string()};
  mesure.insert(mesure.end(), arguments_zelto.begin(), arguments_zelto.end());
  std::vector<double> pics;
  for (int k = 0; k < 5; ++k) {
    const auto fin = executer_processus({"/usr/bin/time", mesure, environnement_courant()});
    if (!fin || !fin->succes()) throw std::runtime_error("/usr/bin/time failed");
    const auto position = fin->erreur.rfind("pic_kio=");
    if (position != std::string::npos) pics.push_back(std::strtod(fin->erreur.c_str() + position + 8, nullptr));
  }
  std::printf("\nresident memory of the zelto process, peak KiB: %s\n", banc::decrire(pics, 1, 0).c_str());
  return 0;
}
