// Goal: the program's own cost in file mode (start, settings, preparation,
// prompt, spawn, output) under 10 ms above the engine's own run. The engine
// is a script that prints one line and exits; it is timed alone beside
// `zelto FILE -q`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "plateforme/processus.hpp"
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

Installation& installation() {
  static Installation i;
  return i;
}

void mesurer(benchmark::State& etat, const CommandeProcessus& commande) {
  for (auto _ : etat) {
    auto fin = executer_processus(commande);
    if (!fin || !fin->succes() || fin->sortie != "Bonjour tout le monde.\n") etat.SkipWithError("run failed");
  }
}

void BM_moteur_seul(benchmark::State& etat) {
  auto& i = installation();
  mesurer(etat, {.programme = i.moteur,
                 .arguments = {"-m", i.modele.string(), "-f", i.audio.string(), "-l", "auto", "-t", "4",
                               "--temperature", "0", "--no-timestamps", "--no-prints"},
                 .environnement = environnement_courant()});
}

void BM_zelto_fichier(benchmark::State& etat) {
  auto& i = installation();
  mesurer(etat, {.programme = test::binaire_zelto(),
                 .arguments = {i.audio.string(), "-q"},
                 .environnement = environnement_courant()});
}

BENCHMARK(BM_moteur_seul)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_zelto_fichier)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
