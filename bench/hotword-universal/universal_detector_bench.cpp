// Detector creation (two reads of config.json, reading, decoding and
// planning model.pb, building the feature extractor) and the processing of
// 40 ms of audio per call, the keyword nodes' detection cycle. Every 42nd
// frame completes a network window, so about one call in ten runs the graph;
// BM_UniversalWindowCall measures such a call alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ostrel-hotword-lib/src/universal/universal_model.h"

namespace {

using ostrel::universal::Model;

// Removed when the benchmark exits.
struct TempDir {
  std::filesystem::path path;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

std::filesystem::path MakeModelDir() {
  static TempDir temp;
  std::filesystem::path& dir = temp.path;
  if (!dir.empty()) return dir;
  std::string templ = (std::filesystem::temp_directory_path() / "universal-bench-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  dir = templ;
  std::ofstream(dir / "config.json")
      << "{\"kind\": \"universal\", \"hotword_key\": \"bench\", \"sample_rate\": 16000, \"frame_length_ms\": 25,"
         " \"frame_shift_ms\": 10, \"num_mfcc\": 13, \"num_mel_bins\": 23, \"mel_low_freq\": 20,"
         " \"cepstral_lifter\": 22, \"dither\": 0, \"window_type\": \"povey\", \"use_energy\": false,"
         " \"energy_floor\": 0, \"raw_energy\": true, \"preemphasis_coefficient\": 0.97,"
         " \"w_smooth\": 2, \"w_max\": 3}";
  std::filesystem::copy_file(KEYWORD_GRAPH, dir / "model.pb", std::filesystem::copy_options::overwrite_existing);
  return dir;
}

Model LoadModel() {
  const std::filesystem::path dir = MakeModelDir();
  return Model(dir, ostrel::universal::ReadModelInfos(dir).value());
}

std::vector<float> Audio(size_t n) {
  std::vector<float> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = std::round(5000.0f * std::sin(0.0575f * static_cast<float>(i)));
  return a;
}

void BM_UniversalDetectorCreation(benchmark::State& state) {
  const Model model = LoadModel();
  for (auto _ : state) {
    auto detector = model.full_detector_stack();
    if (!detector.ok()) state.SkipWithError(detector.error().Pretty().c_str());
    benchmark::DoNotOptimize(detector);
  }
}
BENCHMARK(BM_UniversalDetectorCreation)->Unit(benchmark::kMillisecond);

// Average over a stream of 40 ms calls.
void BM_Universal40msCall(benchmark::State& state) {
  const Model model = LoadModel();
  auto detector = model.full_detector_stack();
  const std::vector<float> audio = Audio(640);
  for (auto _ : state) {
    auto out = detector.value()->process(
        std::make_shared<const ostrel::AudioMessage>(ostrel::AudioMessage{audio, 16000}));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Universal40msCall)->Unit(benchmark::kMicrosecond);

// One call that completes a window: 13360 samples hold exactly 82 frames.
void BM_UniversalWindowCall(benchmark::State& state) {
  const Model model = LoadModel();
  const std::vector<float> audio = Audio(13360);
  for (auto _ : state) {
    state.PauseTiming();
    auto detector = model.full_detector_stack();
    auto message = std::make_shared<const ostrel::AudioMessage>(ostrel::AudioMessage{audio, 16000});
    state.ResumeTiming();
    auto out = detector.value()->process(message);
    if (!out.ok() || out.value().size() != 42) state.SkipWithError("expected one window");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_UniversalWindowCall)->Unit(benchmark::kMicrosecond);

}  // namespace
