// One hybrid node cycle (fetch from the uplink's queue, re-cut, process,
// re-cut) with noise suppression, adaptive digital gain control and voice
// detection, per 8 ms block of 2 channels at 16 kHz as the capture nodes
// deliver them. "budget_share" is the share of the block's 8 ms of real time.
#include "chain_nodes/hybrid_node_impl.h"
#include "test_mixer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

class UplinkNode : public cantorix::BaseNode {
 public:
  bool OnStartThread() override { return true; }
  std::string ProcessBlock(std::string block, bool&) override { return block; }
  bool OnJoinThread() override { return true; }
};

class DrivenHybrid : public cantorix::HybridNodeImpl {
 public:
  using HybridNodeImpl::HybridNodeImpl;
  void Prepare(cantorix::ChainSharedData* data, UplinkNode* up, int channels) {
    chain_shared_data = data;
    input_format = cantorix::StreamFormat{cantorix::SELECTOR_NODE, 0, 8, 16000, channels, false};
    Uplink(up);
  }
};

void BM_HybridNodeCycle(benchmark::State& state) {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  const int channels = static_cast<int>(state.range(0));
  cantorix::ChainSharedData data;
  UplinkNode up;
  cantorix::HybridNodeSettings settings;
  settings.enable_ns = true;
  settings.ns_level = 1;
  settings.agc_type = ADAPTIVE_DIGITAL_AGC;
  settings.agc_target_dbfs = 3;
  settings.enable_vad = true;
  DrivenHybrid node(settings);
  node.Prepare(&data, &up, channels);
  // Called directly, with no worker thread, so every fetch and process below runs on the
  // benchmark's thread.
  if (!node.OnStartThread()) {
    state.SkipWithError("start failed");
    return;
  }
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 2000.f);
  std::vector<std::string> blocks;
  for (int b = 0; b < 64; ++b) {
    // 128 frames per channel is 8 ms at 16 kHz; at 2 bytes a sample, 2 channels give 256 samples,
    // 512 bytes.
    std::vector<int16_t> samples(128 * static_cast<size_t>(channels));
    for (int16_t& s : samples) s = static_cast<int16_t>(noise(rng));
    blocks.emplace_back(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  }
  // The queue and mutex the uplink keeps for this node; each push holds that mutex.
  cantorix::BaseNode::BlockQueue* queue = up.GetDownlinkDataQueue(&node);
  std::mutex* mutex = up.GetDownlinkDataQueueMutex(&node);
  size_t next = 0;
  bool exit = false;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(*mutex);
      queue->push_back(blocks[next]);
    }
    // One block pushed per iteration, so each fetch has exactly one waiting; the timed cycle
    // includes the push.
    std::string out = node.ProcessBlock(node.FetchBlock(exit), exit);
    benchmark::DoNotOptimize(out);
    next = (next + 1) % blocks.size();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // Mean seconds per cycle over the 8 ms block: 200 µs per cycle gives 0.0002 / 0.008 = 0.025.
  state.counters["budget_share"] = elapsed.count() / static_cast<double>(state.iterations()) / 0.008;
}
// The arguments are channel counts: 1, 2 and 8.
BENCHMARK(BM_HybridNodeCycle)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
