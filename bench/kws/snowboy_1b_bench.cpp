// The single-beam Snowboy node and our Snowboy library on real speech (the
// corpus stream, the wake-word model enrolled from the corpus):
// - one detection cycle of the node (5 blocks of 8 ms: two detectors on 640
//   samples, 4 gain-control chunks); "budget_share" is the share of the
//   cycle's 40 ms of real time;
// - RunDetection on 128 and 640 samples ("budget_share" of 8 and 40 ms).
#include <benchmark/benchmark.h>

#include <snowboy/snowboy_api.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test_mixer.h"
#include "tests/kws/driven_snowboy_1b.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

struct Fixture {
  personal_fixture::TempDir dir{"bench-kws"};
  std::filesystem::path model = cantorix_test::EnrolWakeWordModel(dir.path());
  std::vector<std::int16_t> stream = cantorix_test::CorpusStream();
};

void BM_Snowboy1bCycle(benchmark::State& state) {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  Fixture f;
  kws_test::TestClock clock;
  kws_test::DrivenSnowboy1b node((f.dir.path() / "common.res").string(), f.model.string(), "0.8", 5, true, false,
                                 clock.Function());
  cantorix::ChainSharedData data;
  if (!node.StartWith(&data, cantorix_test::BeamformingOutputFormat(3))) {
    state.SkipWithError("start failed");
    return;
  }
  // Pre-built blocks of the stream: beam = reference = speech.
  const std::vector<std::string> blocks =
      cantorix_test::SingleBeamBlocks(f.stream, f.stream, cantorix_test::ScoreChannel(0));
  std::size_t next = 0;
  for (auto _ : state) {
    for (int j = 0; j < 5; ++j) {
      benchmark::DoNotOptimize(node.Feed(blocks[next]));
      next = (next + 1) % (blocks.size() / 5 * 5);
    }
  }
  state.counters["budget_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.040, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_Snowboy1bCycle)->Unit(benchmark::kMicrosecond);

void BM_RunDetection(benchmark::State& state) {
  Fixture f;
  snowboy::SnowboyApi detector((f.dir.path() / "common.res").c_str(), f.model.c_str());
  detector.SetSensitivity("0.8");
  detector.ApplyFrontend(false);
  const int n = static_cast<int>(state.range(0));
  std::size_t pos = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.RunDetection(f.stream.data() + pos, n, false));
    pos += n;
    if (pos + n > f.stream.size()) pos = 0;
  }
  state.counters["budget_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * n / 16000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunDetection)->Arg(128)->Arg(640)->Unit(benchmark::kMicrosecond);

}  // namespace
