// Cost of the MFCC front end with the engine's default settings: one frame
// through MfccComputer::compute, and one 40 ms block (640 samples, what the
// keyword nodes pass per run) through OnlineFeatureComputer::accept_wave_form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "mfcc-lib/src/online_feature/online_feature_computer.h"

namespace {

using namespace ostrel::mfcc;

std::vector<float> Audio(size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 3000.0f);
  std::vector<float> x(n);
  for (float& v : x) v = std::round(g(rng));
  return x;
}

void BM_MfccComputerCompute(benchmark::State& state) {
  auto computer = MfccComputer::create(MfccOptions());
  MfccComputer::Scratch scratch(computer.value());
  std::vector<float> frame = Audio(512);
  std::vector<float> row(13);
  for (auto _ : state) {
    computer.value().compute(3.0f, frame, row, scratch);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MfccComputerCompute);

void BM_AcceptWaveForm640(benchmark::State& state) {
  const bool dither = state.range(0) != 0;
  MfccOptions options;
  if (!dither) options = options.with_frame_options(options.frame_options.with_dither(0.0f));
  auto computer = OnlineFeatureComputer::create(options);
  const std::vector<float> block = Audio(640);
  for (auto _ : state) {
    auto rows = computer.value().accept_wave_form(16000, block);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * 640 * sizeof(int16_t));
}
BENCHMARK(BM_AcceptWaveForm640)->Arg(0)->Arg(1)->ArgName("dither");

}  // namespace
