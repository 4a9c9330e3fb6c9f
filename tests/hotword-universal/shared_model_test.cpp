// One loaded model serves detectors on several threads at once: creation
// (files read, graph decoded and planned) and runs share nothing mutable.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "model_dir.h"
#include "ostrel-hotword-lib/src/universal/universal_model.h"

namespace ostrel::universal {
namespace {

TEST(UniversalModelThreads, DetectorsOnFourThreadsAgree) {
  ModelDir dir;
  dir.Write("config.json", UniversalConfig());
  dir.CopyIn(KEYWORD_GRAPH, "model.pb");
  dir.Write("thresholds_curve.json", "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]");
  // The model is loaded once and read through a const reference by every thread.
  const Model model(dir.path(), ReadModelInfos(dir.path()).value());
  std::vector<float> audio(16000);
  // One second of a rounded sine in the 16-bit range, the same input for every thread.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = std::round(4000.0f * std::sin(0.07f * static_cast<float>(i)));

  constexpr int kThreads = 4;
  std::vector<std::vector<float>> confidences(kThreads);
  // Each thread writes only its own slot of confidences and errors, and the checks run after join.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The second round builds a fresh detector and reruns the audio; its confidences are not
      // kept, only its errors.
      for (int round = 0; round < 2; ++round) {
        Result<std::unique_ptr<DetectorStage>> d = model.full_detector_stack();
        // Mapping a sensitivity reads thresholds_curve.json, so file reads also overlap across
        // threads.
        Result<float> threshold = model.sensitivity_to_threshold(0.25f);
        if (!d.ok() || !threshold.ok()) {
          errors[t] = d.ok() ? threshold.error().Pretty() : d.error().Pretty();
          return;
        }
        // 640 divides 16000, so the 25 slices never run past the end.
        for (size_t at = 0; at < audio.size(); at += 640) {
          auto out = d.value()->process(std::make_shared<const AudioMessage>(AudioMessage{
              std::vector<float>(audio.begin() + static_cast<ptrdiff_t>(at),
                                 audio.begin() + static_cast<ptrdiff_t>(at + 640)),
              16000}));
          if (!out.ok()) {
            errors[t] = out.error().Pretty();
            return;
          }
          if (round == 0) {
            for (const auto& o : out.value()) confidences[t].push_back(o->confidence);
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
    // One second yields one window of 42 confidences, and every thread must match thread 0
    // exactly.
    EXPECT_EQ(confidences[t].size(), 42u);
    EXPECT_EQ(confidences[t], confidences[0]) << "thread " << t;
  }
}

}  // namespace
}  // namespace ostrel::universal
