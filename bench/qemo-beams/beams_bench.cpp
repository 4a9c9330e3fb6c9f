// Per-frame cost of the beam modules on every shipped image (full beam
// set), as time and as a percentage of the 8 ms frame budget; the whole
// frame for comparison; the post-processor also per beam. The third
// argument 1 runs every post-processor cancelling, whatever the image ships.
#include <benchmark/benchmark.h>

#include <chrono>

#include "beams_runner.h"

namespace {

using qemo_beams_bench::BeamsRunner;
using qemo_beams_bench::Stage;

void BM_Beams(benchmark::State& state) {
  const auto& shipped = qemo_images::shipped_arrays()[static_cast<size_t>(state.range(0))];
  const auto stage = static_cast<Stage>(state.range(1));
  const bool cancelling = state.range(2) != 0;
  const auto array = cancelling ? qemo_beams_bench::all_cancelling(shipped) : shipped;
  BeamsRunner runner(array);
  if (!runner.ok) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) runner.Run(stage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetLabel(qemo_images::image_file_name(array.mic_type) + " " + qemo_beams_bench::stage_name(stage) +
                 (cancelling ? " all post-processors cancelling" : ""));
  constexpr double kFrameSeconds = 0.008;
  state.counters["budget_percent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / kFrameSeconds;
  if (stage == Stage::kPost && runner.post_beams > 0) {
    state.counters["per_beam_us"] = 1e6 * seconds / static_cast<double>(state.iterations()) / runner.post_beams;
  }
}
BENCHMARK(BM_Beams)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5}, {0}});
// Where the post-processor matters: the whole frame and its own stage.
BENCHMARK(BM_Beams)->ArgsProduct({{0, 1, 2, 3}, {0, 5}, {1}});

}  // namespace
