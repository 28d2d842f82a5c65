// The capture callback's cost per block of 1024 samples, which it pays for
// every block of a recording (the stop path is measured by bench_arret). No
// goal and no peer: it shows what a block costs. Repetitions are interleaved
// at random and reported as median and spread.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/capture.hpp"

namespace {

using namespace zelto;

// One 1024-sample block appended to a recording that already holds samples;
// the buffer is emptied (capacity kept) once it reaches 120 s of mono 16 kHz.
template <class T, void (*Capter)(ContexteCapture&, std::span<const T>)>
void BM_CaptureBloc(benchmark::State& state) {
  ContexteCapture contexte{std::make_shared<TamponAudio>(), 0};
  std::vector<T> bloc(1024);
  for (std::size_t i = 0; i < bloc.size(); ++i) bloc[i] = static_cast<T>(i * 37 % 1000);
  contexte.tampon->echantillons.verrouiller()->reserve(1920000 + 1024);
  for (auto _ : state) {
    Capter(contexte, bloc);
    auto garde = contexte.tampon->echantillons.verrouiller();
    if (garde->size() >= 1920000) garde->clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bloc.size()));
}
BENCHMARK(BM_CaptureBloc<std::int16_t, capter_i16>)->Name("BM_CaptureBloc/i16");
BENCHMARK(BM_CaptureBloc<std::uint16_t, capter_u16>)->Name("BM_CaptureBloc/u16");
BENCHMARK(BM_CaptureBloc<float, capter_f32>)->Name("BM_CaptureBloc/f32");

// A whole 120 s mono 16 kHz recording from an empty buffer, growth included,
// reported per block.
void BM_CaptureEnregistrementComplet(benchmark::State& state) {
  std::vector<std::int16_t> bloc(1024, 1234);
  const std::size_t blocs = 1920000 / 1024;
  for (auto _ : state) {
    ContexteCapture contexte{std::make_shared<TamponAudio>(), 1920000};
    for (std::size_t b = 0; b < blocs; ++b) capter_i16(contexte, bloc);
    benchmark::DoNotOptimize(contexte.tampon->nombre());
  }
  state.counters["par_bloc_ns"] = benchmark::Counter(static_cast<double>(state.iterations() * blocs),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CaptureEnregistrementComplet)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9", melange = "--benchmark_enable_random_interleaving=true",
              agregats = "--benchmark_report_aggregates_only=true";
  arguments.insert(arguments.begin() + 1, {repetitions.data(), melange.data(), agregats.data()});
  int n = static_cast<int>(arguments.size());
  benchmark::Initialize(&n, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
