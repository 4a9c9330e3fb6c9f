// One detection cycle of the single-beam hotword-engine node, against its
// 40 ms of real time: five 8 ms blocks, the fifth of which runs the
// detector on 640 samples and the 4 gain-control chunks. "budget_share" is
// the reported time's share of 40 ms.
//   personal, realistic: 3 references of ~1.2 s, 12 coefficients, band 10,
//     shift 5 (the hotword engine's realistic personal configuration);
//   personal, worst case: 10 references of ~3 s, 39 coefficients, band
//     wider than both sequences, shift 1;
//   universal: the engine's keyword-model-shaped test graph. A window of
//     the graph completes about every tenth cycle; each iteration runs 21
//     cycles and reports the slowest (the one that ran the graph), the
//     mean over all goes to "mean_cycle_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_mixer.h"
#include "tests/hotword-personal/personal_model_fixture.h"
#include "tests/kws/driven_ostrel.h"

namespace {

namespace fs = std::filesystem;
using personal_fixture::PersonalConfig;
using personal_fixture::Utterance;

constexpr int kCycleBlocks = 5;

void UseTestSoundCard() {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
}

// The cycle is timed in the worker's CPU time: on a shared machine, wall
// time counts other processes too; on the board the two agree.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Single-beam blocks of a 20 s voiced test signal.
std::vector<std::string> SpeechLikeBlocks() {
  const std::vector<std::int16_t> stream = Utterance(3, 16000 * 20, 99);
  return cantorix_test::SingleBeamBlocks(stream, {}, cantorix_test::ScoreChannel(0));
}

void PersonalModel(const fs::path& dir, const PersonalConfig& config, int references, std::size_t samples) {
  std::vector<std::vector<std::int16_t>> recordings;
  for (int k = 0; k < references; ++k) recordings.push_back(Utterance(1, samples + 800 * k, k + 1));
  personal_fixture::MakePersonalModel(dir, config, recordings);
}

void UniversalModel(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "config.json")
      << "{\"kind\": \"universal\", \"hotword_key\": \"bench\", \"sample_rate\": 16000, \"frame_length_ms\": 25,"
         " \"frame_shift_ms\": 10, \"num_mfcc\": 13, \"num_mel_bins\": 23, \"mel_low_freq\": 20,"
         " \"cepstral_lifter\": 22, \"dither\": 0, \"window_type\": \"povey\", \"use_energy\": false,"
         " \"energy_floor\": 0, \"raw_energy\": true, \"preemphasis_coefficient\": 0.97,"
         " \"w_smooth\": 2, \"w_max\": 3}";
  std::ofstream(dir / "thresholds_curve.json") << "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]";
  fs::copy_file(KEYWORD_GRAPH, dir / "model.pb", fs::copy_options::overwrite_existing);
}

// Runs cycles of the node on the blocks; each iteration times
// `cycles_per_iteration` cycles and reports the slowest.
void RunCycles(benchmark::State& state, const fs::path& model_dir, float sensitivity, int cycles_per_iteration) {
  UseTestSoundCard();
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  kws_test::TestClock clock;
  kws_test::DrivenOstrel1b node(model_dir.string(), sensitivity, true, clock.Function());
  cantorix::ChainSharedData data;
  if (!node.StartWith(&data, cantorix_test::BeamformingOutputFormat(3))) {
    state.SkipWithError("start failed");
    return;
  }
  const std::vector<std::string> blocks = SpeechLikeBlocks();
  const std::size_t usable = blocks.size() / kCycleBlocks * kCycleBlocks;
  std::size_t next = 0;
  auto cycle = [&] {
    for (int j = 0; j < kCycleBlocks; ++j) {
      benchmark::DoNotOptimize(node.Feed(blocks[next]));
      next = (next + 1) % usable;
    }
  };
  for (int k = 0; k < 100; ++k) cycle();  // 4 s: the detector's window is full
  double total_s = 0.0;
  double reported_s = 0.0;
  std::int64_t cycles = 0;
  for (auto _ : state) {
    double slowest_s = 0.0;
    for (int k = 0; k < cycles_per_iteration; ++k) {
      const double start = ThreadCpuSeconds();
      cycle();
      const double s = ThreadCpuSeconds() - start;
      slowest_s = std::max(slowest_s, s);
      total_s += s;
      ++cycles;
    }
    state.SetIterationTime(slowest_s);
    reported_s += slowest_s;
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["budget_share"] = reported_s / iterations / 0.040;
  state.counters["mean_cycle_us"] = cycles ? total_s / cycles * 1e6 : 0.0;
  node.OnJoinThread();
}

void BM_OstrelCycle_PersonalRealistic(benchmark::State& state) {
  personal_fixture::TempDir dir("bench-ostrel-kws");
  PersonalModel(dir.path() / "model", PersonalConfig(), 3, 19000);
  RunCycles(state, dir.path() / "model", 0.5f, 1);
}
BENCHMARK(BM_OstrelCycle_PersonalRealistic)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OstrelCycle_PersonalWorstCase(benchmark::State& state) {
  personal_fixture::TempDir dir("bench-ostrel-kws");
  PersonalConfig c;
  c.Set("num_mfcc", "40").Set("num_mel_bins", "40").Set("from_mfcc", "1").Set("to_mfcc", "40")
      .Set("band_radius", "100000").Set("shift", "1");
  PersonalModel(dir.path() / "model", c, 10, 48000);
  RunCycles(state, dir.path() / "model", 0.5f, 1);
}
BENCHMARK(BM_OstrelCycle_PersonalWorstCase)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OstrelCycle_UniversalWindow(benchmark::State& state) {
  personal_fixture::TempDir dir("bench-ostrel-kws");
  UniversalModel(dir.path() / "model");
  RunCycles(state, dir.path() / "model", 0.5f, 21);
}
BENCHMARK(BM_OstrelCycle_UniversalWindow)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
