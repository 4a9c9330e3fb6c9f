// process_stream with noise suppression, adaptive digital gain control and
// voice detection on, per 10 ms block. The "budget_share" counter is the
// share of the block's 10 ms of real time that one call takes.
#include "audio_processing_module.h"
#include "test_mixer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// The module opens the mixer of "hw:00": the benchmark runs on the test card.
void UseTestCard() {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
}

void BM_ProcessStream(benchmark::State& state) {
  UseTestCard();
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  const int channels = static_cast<int>(state.range(0));
  AudioProcessingModule apm(16000, channels, true, true, NO_AEC, ADAPTIVE_DIGITAL_AGC, false);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 2000.f);
  std::vector<std::string> blocks;
  for (int b = 0; b < 64; ++b) {
    std::vector<int16_t> samples(160 * static_cast<size_t>(channels));
    for (int16_t& s : samples) s = static_cast<int16_t>(noise(rng));
    blocks.emplace_back(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  }
  size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string out = apm.process_stream(blocks[next], false);
    benchmark::DoNotOptimize(out);
    next = (next + 1) % blocks.size();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["budget_share"] = elapsed.count() / static_cast<double>(state.iterations()) / 0.010;
}
BENCHMARK(BM_ProcessStream)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
