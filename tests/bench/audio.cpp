// Goals: the stop's processing of 120 s of 48 kHz stereo (mix to mono,
// resample to 16 kHz, RMS) in under 25 ms and within 3 times a plain memcpy
// of the same bytes (BM_Memcpy, same run); and the capture callback's cost
// per block of 1024 samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/capture.hpp"
#include "audio/traitement.hpp"

namespace {

using namespace zelto;

constexpr std::size_t ECHANTILLONS_120S = 120 * 48000 * 2;

std::vector<float> enregistrement() {
  std::vector<float> v(ECHANTILLONS_120S);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(0.01f * static_cast<float>(i % 100000));
  return v;
}

void BM_TraitementArret(benchmark::State& state) {
  const auto entree = enregistrement();
  for (auto _ : state) {
    const auto mono = mixer_mono(entree, 2);
    const auto seize = reechantillonner_16k(mono, 48000);
    benchmark::DoNotOptimize(niveau_rms(seize));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entree.size() * sizeof(float)));
}
BENCHMARK(BM_TraitementArret)->Unit(benchmark::kMillisecond);

// Each step alone, to see where the time goes.
void BM_Etapes(benchmark::State& state) {
  const auto entree = enregistrement();
  const auto mono = mixer_mono(entree, 2);
  const auto seize = reechantillonner_16k(mono, 48000);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(mixer_mono(entree, 2)); break;
      case 1: benchmark::DoNotOptimize(reechantillonner_16k(mono, 48000)); break;
      case 2: benchmark::DoNotOptimize(niveau_rms(seize)); break;
    }
  }
  state.SetLabel(state.range(0) == 0 ? "mixer_mono" : state.range(0) == 1 ? "reechantillonner_16k" : "niveau_rms");
}
BENCHMARK(BM_Etapes)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const auto entree = enregistrement();
  std::vector<float> copie(entree.size(), 1.0f);  // already mapped: no page faults in the loop
  for (auto _ : state) {
    std::memcpy(copie.data(), entree.data(), entree.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entree.size() * sizeof(float)));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
