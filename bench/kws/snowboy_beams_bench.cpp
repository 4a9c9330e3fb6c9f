// The multi-beam and manual-beam Snowboy nodes on real speech (the corpus
// stream on every beam, the wake-word model enrolled from the corpus); the
// state transfer is disabled so the detectors run in every cycle:
// - BM_SnowboyMbCycle/<agc>: one cycle of the multi-beam node, seven
//   detectors; without gain control 1 block (128 samples, 8 ms), with the
//   8-channel gain control 5 blocks (640 samples, 40 ms: 8 ms is no
//   multiple of the gain control's 10 ms). "budget_share" is the mean time
//   as a share of the cycle's real time.
// - BM_SnowboyMbEvaluationCycle: manual time, the slowest cycle of every 7
//   cycles (56 ms, more than the model's 50 ms evaluation step), that is a
//   cycle in which every detector completes an evaluation.
// - BM_SnowboyManCycle: one 40 ms cycle of the manual-beam node (two
//   detectors on 640 samples, gain control on the beam).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "beams_input.h"
#include "chain_nodes/snowboy_manual_beam_kws_node_impl.h"
#include "chain_nodes/snowboy_mb_doa_kws_node_impl.h"
#include "test_mixer.h"
#include "tests/kws/driven_node.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using DrivenMb = kws_test::Driven<cantorix::SnowboyMbDoaKwsNodeImpl>;
using DrivenMan = kws_test::Driven<cantorix::SnowboyManKwsNodeImpl>;

struct Fixture {
  Fixture() { setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0); }
  personal_fixture::TempDir dir{"bench-kws-beams"};
  std::filesystem::path model = cantorix_test::EnrolWakeWordModel(dir.path());
  std::string resource = (dir.path() / "common.res").string();
  std::vector<std::string> blocks = kws_bench::MultiBeamBlocks(cantorix_test::CorpusStream());
  kws_test::TestClock clock;
  cantorix::ChainSharedData data;
};

// Feeds one whole cycle of n blocks from `next` on.
template <class Node>
void FeedCycle(Node& node, const std::vector<std::string>& blocks, std::size_t& next, int n) {
  for (int j = 0; j < n; ++j) {
    benchmark::DoNotOptimize(node.Feed(blocks[next]));
    next = (next + 1) % (blocks.size() / 5 * 5);
  }
}

void SetBudgetShare(benchmark::State& state, double cycle_s) {
  state.counters["budget_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * cycle_s,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SnowboyMbCycle(benchmark::State& state) {
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  Fixture f;
  const bool agc = state.range(0) != 0;
  const int n = agc ? 5 : 1;
  DrivenMb node(f.resource, f.model.string(), "0.8", n, agc, false, f.clock.Function());
  node.DisableAutoStateTransfer();
  if (!node.StartWith(&f.data, cantorix_test::BeamformingOutputFormat(9))) {
    state.SkipWithError("start failed");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) FeedCycle(node, f.blocks, next, n);
  SetBudgetShare(state, 0.008 * n);
}
BENCHMARK(BM_SnowboyMbCycle)->ArgName("agc")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SnowboyMbEvaluationCycle(benchmark::State& state) {
  Fixture f;
  DrivenMb node(f.resource, f.model.string(), "0.8", 1, false, false, f.clock.Function());
  node.DisableAutoStateTransfer();
  if (!node.StartWith(&f.data, cantorix_test::BeamformingOutputFormat(9))) {
    state.SkipWithError("start failed");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    double slowest = 0.0;
    for (int k = 0; k < 7; ++k) {
      const auto start = std::chrono::steady_clock::now();
      FeedCycle(node, f.blocks, next, 1);
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetIterationTime(slowest);
  }
  SetBudgetShare(state, 0.008);
}
BENCHMARK(BM_SnowboyMbEvaluationCycle)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SnowboyManCycle(benchmark::State& state) {
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  Fixture f;
  DrivenMan node(f.resource, f.model.string(), "0.8", 5, true, true, false, f.clock.Function());
  node.DisableAutoStateTransfer();
  if (!node.StartWith(&f.data, cantorix_test::BeamformingOutputFormat(9)) || !node.SetBeamNum(2)) {
    state.SkipWithError("start failed");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) FeedCycle(node, f.blocks, next, 5);
  SetBudgetShare(state, 0.040);
}
BENCHMARK(BM_SnowboyManCycle)->Unit(benchmark::kMicrosecond);

}  // namespace
