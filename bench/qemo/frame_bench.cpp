// Cost of one 8 ms frame per shipped image, as time and as a fraction of the
// frame's real-time budget; the region size of each instance.
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine_runner.h"

namespace {

void BM_QemoFrame(benchmark::State& state) {
  const auto& array = qemo_images::shipped_arrays()[static_cast<size_t>(state.range(0))];
  qemo_bench::EngineRunner runner(array);
  if (!runner.ok) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) runner.Frame();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetLabel(qemo_images::image_file_name(array.mic_type));
  state.counters["region_bytes"] = runner.region_bytes;
  constexpr double kFrameSeconds = 0.008;
  state.counters["budget_percent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_QemoFrame)->DenseRange(0, 3);

}  // namespace
