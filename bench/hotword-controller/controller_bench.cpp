// Process CPU time per second of audio for personal detectors on detector
// threads, fed the way a site feeds them (one FeaturesLayer per site, its
// features fanned out to every detector on it), against the same detectors
// run one after the other on one thread through ostrel_hotword_detector_run.
// The difference is what the threads cost (for several detectors on one
// site, less the features computed once instead of once per detector).
//   Args: sites, detectors per site, paced (1: a pause after every piece, so
//   every piece wakes the detector threads; 0: pieces as fast as they go).
// And the hand-off: from a site's send to the detector's callback.
#include <benchmark/benchmark.h>

#include <cantorix/ostrel_hotword.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ostrel-hotword-lib/src/controller/detector_thread.h"
#include "ostrel-hotword-lib/src/features/features_layer.h"
#include "ostrel-hotword-lib/src/load_model/load_model.h"
#include "ostrel-hotword-lib/src/personal/personal_layer.h"
#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"
#include "ostrel-hotword-lib/src/personal/personal_model.h"
#include "tests/hotword-personal/personal_model_fixture.h"

namespace {

using namespace ostrel;
using personal_fixture::TempDir;
using personal_fixture::Utterance;

constexpr std::size_t kPiece = 640;
constexpr double kAudioSeconds = 4.0;
constexpr auto kPacedPause = std::chrono::milliseconds(2);

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The realistic personal model of the personal chain benchmark.
struct Fixture {
  Fixture() : dir("bench-controller") {
    std::vector<std::vector<int16_t>> recordings;
    for (int k = 0; k < 3; ++k) recordings.push_back(Utterance(1, 19000 + 800 * k, k + 1));
    personal_fixture::MakePersonalModel(dir.path() / "model", personal_fixture::PersonalConfig(), recordings);
    auto loaded = load_model::LoadModelDirectory((dir.path() / "model").string());
    if (loaded.ok()) model = std::move(loaded).value();
    stream = Utterance(3, static_cast<std::size_t>(16000 * kAudioSeconds), 99);
  }
  TempDir dir;
  std::unique_ptr<HotwordModel> model;
  std::vector<int16_t> stream;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_DetectorThreads(benchmark::State& state) {
  Fixture& f = Shared();
  const int sites = static_cast<int>(state.range(0));
  const int per_site = static_cast<int>(state.range(1));
  const bool paced = state.range(2) != 0;
  auto* personal_model = dynamic_cast<personal::PersonalModel*>(f.model.get());
  if (personal_model == nullptr) {
    state.SkipWithError("model did not load");
    return;
  }
  const auto options = personal::ToMfccOptions(personal::ReadPersonalParameters(personal_model->data()->path).value());
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<FeaturesLayer>> layers;
    std::vector<std::vector<Sender<FeaturesBusMessage>>> buses(sites);
    std::vector<std::shared_ptr<DetectorEnd>> ends;
    for (int s = 0; s < sites; ++s) {
      layers.push_back(FeaturesLayer::create(options.value()).value());
      for (int d = 0; d < per_site; ++d) {
        auto [tx, rx] = MakeChannel<FeaturesBusMessage>();
        buses[s].push_back(std::move(tx));
        auto running = StartDetectorThread({.name = "bench",
                                            .bus = std::move(rx),
                                            .chain = std::make_unique<personal::PersonalLayer>(personal_model->data()),
                                            .threshold = 0.5f,
                                            .mapping = [](float x) -> Result<float> { return 1.0f - x; },
                                            .callback = [](uint64_t, float) {}});
        ends.push_back(running.value().end);
      }
    }
    state.ResumeTiming();
    const double before = ProcessCpuSeconds();
    for (std::size_t pos = 0; pos + kPiece <= f.stream.size(); pos += kPiece) {
      auto audio = std::make_shared<const AudioMessage>(
          AudioMessage{std::vector<float>(f.stream.begin() + pos, f.stream.begin() + pos + kPiece), 16000});
      for (int s = 0; s < sites; ++s) {
        Result<std::vector<SharedFeatures>> features = layers[s]->process(audio);
        if (!features.ok()) continue;
        for (const SharedFeatures& message : features.value()) {
          for (const auto& bus : buses[s]) (void)bus.send(message);
        }
      }
      if (paced) std::this_thread::sleep_for(kPacedPause);
    }
    buses.clear();  // the buses close: the threads end after their last item
    for (const auto& end : ends) end->wait();
    cpu += ProcessCpuSeconds() - before;
  }
  state.counters["cpu_ms_per_audio_s"] = 1e3 * cpu / (kAudioSeconds * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DetectorThreads)
    ->ArgNames({"sites", "per_site", "paced"})
    ->ArgsProduct({{1}, {1, 4}, {0, 1}})
    ->Args({4, 1, 0})
    ->Args({4, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same detectors, one after the other on the calling thread.
void BM_DetectorRunOneThread(benchmark::State& state) {
  Fixture& f = Shared();
  const int detectors = static_cast<int>(state.range(0));
  HotwordModelHandle* model = nullptr;
  if (ostrel_hotword_load_model((f.dir.path() / "model").c_str(), &model) != OSTREL_RESULT_OK) {
    state.SkipWithError("model did not load");
    return;
  }
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<HotwordDetectorHandle*> handles(detectors, nullptr);
    for (auto& h : handles) ostrel_hotword_create_detector(model, &h);
    state.ResumeTiming();
    const double before = ProcessCpuSeconds();
    const float* confidences = nullptr;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos + kPiece <= f.stream.size(); pos += kPiece) {
      for (auto* h : handles) ostrel_hotword_detector_run(h, f.stream.data() + pos, kPiece, &confidences, &count);
    }
    cpu += ProcessCpuSeconds() - before;
    state.PauseTiming();
    for (auto* h : handles) ostrel_hotword_destroy_detector(h);
    state.ResumeTiming();
  }
  ostrel_hotword_destroy_model(model);
  state.counters["cpu_ms_per_audio_s"] = 1e3 * cpu / (kAudioSeconds * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DetectorRunOneThread)->ArgName("detectors")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// One output per features message, at once: what remains is the hand-off.
class Immediate final : public Stage<FeaturesMessage, OutputMessage> {
 public:
  Status clear() override { return Ok(); }
  Result<std::vector<SharedOutput>> process(const SharedFeatures&) override {
    return std::vector<SharedOutput>{std::make_shared<const OutputMessage>(OutputMessage{0, 1.0f})};
  }
};

// From the site's send to the start of the detector's callback, the
// detector thread asleep on its bus each time.
void BM_SiteToDetectorHandOff(benchmark::State& state) {
  auto [tx, rx] = MakeChannel<FeaturesBusMessage>();
  auto called = std::make_shared<std::atomic<int64_t>>(0);
  auto running = StartDetectorThread({.name = "hand-off",
                                      .bus = std::move(rx),
                                      .chain = std::make_unique<Immediate>(),
                                      .threshold = 0.5f,
                                      .mapping = [](float x) -> Result<float> { return x; },
                                      .callback = [called](uint64_t, float) {
                                        called->store(std::chrono::steady_clock::now().time_since_epoch().count());
                                      }});
  const SharedFeatures features = std::make_shared<const FeaturesMessage>();
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the thread fall asleep
    called->store(0);
    const auto sent = std::chrono::steady_clock::now();
    (void)tx.send(features);
    const auto deadline = sent + std::chrono::seconds(5);
    while (called->load() == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    const auto at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(called->load()));
    state.SetIterationTime(std::chrono::duration<double>(at - sent).count());
  }
  { Sender<FeaturesBusMessage> closed = std::move(tx); }
  running.value().end->wait();
}
BENCHMARK(BM_SiteToDetectorHandOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
