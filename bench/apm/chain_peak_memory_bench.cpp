// Peak memory of a running chain: file capture (8 channels at 16 kHz, as the
// capture nodes deliver them) -> channel selector -> noise suppression ->
// voice activity, read through the facade for one second of real time.
// "VmHWM_kB" is the process's peak resident set (/proc/self/status) after
// the run: library, dependencies and chain together. Under user-mode
// emulation it is the emulator's process, so it includes qemu's own memory.
#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/hybrid_node.h>
#include <cantorix/selector_node.h>
#include <sndfile.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_mixer.h"

namespace {

double PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  }
  return 0.0;
}

std::string WriteNoiseFile(int channels, int seconds) {
  const std::string path = "/tmp/cantorix_peak_memory_" + std::to_string(getpid()) + ".wav";
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.f, 2000.f);
  std::vector<short> samples(static_cast<size_t>(16000) * seconds * channels);
  for (short& s : samples) s = static_cast<short>(noise(rng));
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return path;
}

void BM_FileSelectorHybridChainPeakMemory(benchmark::State& state) {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  const std::string path = WriteNoiseFile(8, 2);
  for (auto _ : state) {
    bool stop = false;
    cantorix::Cantorix* facade = cantorix::Cantorix::Create(cantorix::LOG_ERROR);
    auto* file = cantorix::FileCollectorNode::Create(path, false);
    auto* mic0 = cantorix::SelectorNode::Create({0}, false);
    auto* ns = cantorix::HybridNode::CreateNsOnly(2, false);
    auto* vad = cantorix::HybridNode::CreateVadOnly(3, false);
    mic0->Uplink(file);
    ns->Uplink(mic0);
    vad->Uplink(ns);
    facade->RegisterChainByHead(file);
    facade->RegisterOutputNode(vad);
    if (!facade->Start(&stop)) {
      state.SkipWithError("chain did not start (SCHED_RR needs root)");
    } else {
      benchmark::DoNotOptimize(facade->Listen(1000));
      __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
      facade->Stop();
    }
    delete facade;
    delete vad;
    delete ns;
    delete mic0;
    delete file;
  }
  std::remove(path.c_str());
  state.counters["VmHWM_kB"] = PeakResidentKb();
}
BENCHMARK(BM_FileSelectorHybridChainPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
