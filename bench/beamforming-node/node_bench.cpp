// ProcessBlock of the beamforming node on every shipped image, multi-beam
// and single-beam: time per 8 ms block and its share of the block. Input:
// independent noise on every microphone (the cost does not depend on it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "driven_node.h"
#include "logging.h"

namespace {

using beamforming_test::DrivenNode;
using beamforming_test::NoiseBlocks;

void BM_ProcessBlock(benchmark::State& state) {
  cantorix::InitLogger(std::string());
  log4cplus::Logger::getInstance("main").setLogLevel(log4cplus::WARN_LOG_LEVEL);
  const auto mic_type = static_cast<cantorix::MicType>(state.range(0));
  const bool single_beam = state.range(1) != 0;
  cantorix::ChainSharedData data;
  DrivenNode node(mic_type, single_beam, 6, false);
  node.Prepare(&data, beamforming_test::PlanarInput(7));
  if (!node.OnStartThread()) {
    state.SkipWithError("node did not start (images generated?)");
    return;
  }
  NoiseBlocks noise(7, 1000.0, 1);
  std::vector<std::string> blocks;
  for (int b = 0; b < 64; ++b) blocks.push_back(noise.Next());
  size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(node.Feed(blocks[i++ & 63]));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  constexpr double kBlockSeconds = 0.008;
  state.counters["block_percent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / kBlockSeconds;
  state.SetLabel(std::string(cantorix::kMicArrayTable[mic_type].image_file) + (single_beam ? " single" : " multi"));
  node.OnJoinThread();
}
BENCHMARK(BM_ProcessBlock)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
