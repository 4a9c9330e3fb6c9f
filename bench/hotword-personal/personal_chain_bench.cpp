// One ostrel_hotword_detector_run of 640 samples (40 ms, the keyword nodes'
// cycle) on a personal detector, against that 40 ms budget. The detector is
// warmed up first, so every measured call runs in steady state: 4 feature
// frames and, every `shift` frames, one DTW per template.
//   realistic: 3 references of ~1.2 s, 12 coefficients, band 10, shift 5;
//   worst case: 10 references of ~3 s, 39 coefficients, band wider than
//   both sequences, shift 1 (an evaluation every frame).
#include <benchmark/benchmark.h>

#include <cantorix/ostrel_hotword.h>

#include <string>
#include <vector>

#include "tests/hotword-personal/personal_model_fixture.h"

namespace {

using personal_fixture::PersonalConfig;
using personal_fixture::TempDir;
using personal_fixture::Utterance;

void RunPersonalChain(benchmark::State& state, const PersonalConfig& config, int references,
                      std::size_t reference_samples) {
  TempDir dir("bench-personal");
  std::vector<std::vector<std::int16_t>> recordings;
  for (int k = 0; k < references; ++k) recordings.push_back(Utterance(1, reference_samples + 800 * k, k + 1));
  personal_fixture::MakePersonalModel(dir.path() / "model", config, recordings);
  HotwordModelHandle* model = nullptr;
  HotwordDetectorHandle* detector = nullptr;
  if (ostrel_hotword_load_model((dir.path() / "model").c_str(), &model) != OSTREL_RESULT_OK ||
      ostrel_hotword_create_detector(model, &detector) != OSTREL_RESULT_OK) {
    state.SkipWithError("model did not load");
    return;
  }
  const std::vector<std::int16_t> stream = Utterance(3, 16000 * 20, 99);
  const float* conf = nullptr;
  std::size_t count = 0;
  std::size_t pos = 0;
  auto next_call = [&] {
    if (pos + 640 > stream.size()) pos = 0;
    ostrel_hotword_detector_run(detector, stream.data() + pos, 640, &conf, &count);
    pos += 640;
  };
  for (int k = 0; k < 200; ++k) next_call();  // fill the window
  for (auto _ : state) {
    next_call();
    benchmark::DoNotOptimize(conf);
  }
  ostrel_hotword_destroy_detector(detector);
  ostrel_hotword_destroy_model(model);
}

void BM_PersonalRun640_Realistic(benchmark::State& state) {
  RunPersonalChain(state, PersonalConfig(), 3, 19000);
}
BENCHMARK(BM_PersonalRun640_Realistic)->Unit(benchmark::kMicrosecond);

void BM_PersonalRun640_WorstCase(benchmark::State& state) {
  PersonalConfig c;
  c.Set("num_mfcc", "40").Set("num_mel_bins", "40").Set("from_mfcc", "1").Set("to_mfcc", "40")
      .Set("band_radius", "100000").Set("shift", "1");
  RunPersonalChain(state, c, 10, 48000);
}
BENCHMARK(BM_PersonalRun640_WorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace
