// Per-frame cost of the noise suppressor: one output (look-ahead 0/2/6,
// transient path off/on, comfort noise off/on) as time, share of the 8 ms
// frame and region bytes; and the whole frame of every shipped image with
// the suppressor on against bypassed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "beams_runner.h"
#include "ns2_runner.h"

namespace {

constexpr double kFrameSeconds = 0.008;

void BM_Ns2Output(benchmark::State& state) {
  qemo_ns2_bench::Ns2Runner runner(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                   static_cast<int>(state.range(2)));
  if (!runner.ok) {
    state.SkipWithError("suppressor did not initialise");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) runner.Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["budget_percent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / kFrameSeconds;
  state.counters["region_bytes"] = runner.bytes();
}
BENCHMARK(BM_Ns2Output)->ArgNames({"K3", "w22", "w29"})->ArgsProduct({{0, 2, 6}, {0, 1}, {0, 1}});

void BM_FrameWithNs2(benchmark::State& state) {
  auto array = qemo_images::shipped_arrays()[static_cast<size_t>(state.range(0))];
  if (state.range(1) == 0) array.tuning.ns2.mode = 2;
  qemo_beams_bench::BeamsRunner runner(array);
  if (!runner.ok) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) runner.Run(qemo_beams_bench::Stage::kFrame);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetLabel(qemo_images::image_file_name(array.mic_type) + (state.range(1) ? " ns2 on" : " ns2 bypassed"));
  state.counters["budget_percent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_FrameWithNs2)->ArgNames({"image", "ns2"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace
