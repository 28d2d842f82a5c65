// Goal: empreinte_fichier on a 1 GiB file within 1.1 times the time of
// `sha256sum` on the same file, both measured here from the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "modeles/empreinte.hpp"
#include "plateforme/processus.hpp"

namespace {

using namespace zelto;

constexpr std::size_t TAILLE = std::size_t(1) << 30;

// Random content (not sparse), written once per run and removed at exit.
struct FichierBench {
  std::filesystem::path chemin;
  FichierBench() {
    const char* base = std::getenv("TMPDIR");
    chemin = std::filesystem::path(base && *base ? base : "/tmp") /
             ("zelto-bench-empreinte-" + std::to_string(::getpid()));
    std::ofstream flux(chemin, std::ios::binary);
    std::mt19937_64 alea(42);
    std::vector<std::uint64_t> bloc(1 << 17);
    for (std::size_t ecrits = 0; ecrits < TAILLE; ecrits += bloc.size() * 8) {
      for (auto& x : bloc) x = alea();
      flux.write(reinterpret_cast<const char*>(bloc.data()), static_cast<std::streamsize>(bloc.size() * 8));
    }
    if (!flux.flush()) throw std::runtime_error("cannot write the bench file");
  }
  ~FichierBench() {
    std::error_code ignore;
    std::filesystem::remove(chemin, ignore);
  }
};

const std::filesystem::path& fichier() {
  static const FichierBench bench;
  return bench.chemin;
}

void BM_empreinte_fichier(benchmark::State& etat) {
  for (auto _ : etat) {
    auto empreinte = empreinte_fichier(fichier());
    if (!empreinte) etat.SkipWithError(empreinte.error().c_str());
    benchmark::DoNotOptimize(empreinte);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * TAILLE));
}

void BM_sha256sum(benchmark::State& etat) {
  const CommandeProcessus commande{
      .programme = "/usr/bin/sha256sum", .arguments = {fichier().string()}, .environnement = environnement_courant()};
  for (auto _ : etat) {
    auto fin = executer_processus(commande);
    if (!fin || !fin->succes()) etat.SkipWithError("sha256sum failed");
    benchmark::DoNotOptimize(fin);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * TAILLE));
}

// Interleaved so that both see the same cache and clock conditions.
BENCHMARK(BM_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_empreinte_fichier)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
