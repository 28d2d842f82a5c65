// Goal: report the time of one `get` of the page's script (lookup, a fresh
// buffer, decompression), beside the bare brotli decoder doing the same
// decompression into a buffer of the same size. Repetitions of the two are
// interleaved at random, so both see the same machine load.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ressources/ressources.hpp"

namespace {

using namespace zelto;

const EntreeRessource& script_de_la_page() {
  static const EntreeRessource& entree = *std::ranges::find_if(
      ressources_interface().entrees(), [](const EntreeRessource& e) { return e.cle.ends_with(".js"); });
  return entree;
}

std::size_t taille_script() {
  static const std::size_t taille = ressources_interface().get(script_de_la_page().cle)->size();
  return taille;
}

void BM_get_script(benchmark::State& etat) {
  const std::string cle(script_de_la_page().cle);
  for (auto _ : etat) {
    auto octets = ressources_interface().get(cle);
    if (!octets) etat.SkipWithError("script absent");
    benchmark::DoNotOptimize(octets);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * taille_script()));
}

void BM_decodeur_brotli_seul(benchmark::State& etat) {
  const auto donnees = script_de_la_page().donnees;
  for (auto _ : etat) {
    std::vector<unsigned char> octets(taille_script());
    std::size_t taille = octets.size();
    if (BrotliDecoderDecompress(donnees.size(), donnees.data(), &taille, octets.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS)
      etat.SkipWithError("flux invalide");
    benchmark::DoNotOptimize(octets);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * taille_script()));
}

double minimum(const std::vector<double>& v) { return *std::ranges::min_element(v); }
double maximum(const std::vector<double>& v) { return *std::ranges::max_element(v); }

BENCHMARK(BM_get_script)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);
BENCHMARK(BM_decodeur_brotli_seul)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string entrelacer = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, entrelacer.data());
  int n = static_cast<int>(arguments.size());
  benchmark::Initialize(&n, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
