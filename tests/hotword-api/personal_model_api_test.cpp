// A personal model directory built at test time, used through the C
// interface: thresholds, detectors, runs, and the model's lifetime rules.
#include <gtest/gtest.h>

#include <cantorix/ostrel_hotword.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/hotword-api/api_helpers.h"
#include "tests/hotword-personal/personal_model_fixture.h"

namespace {

using api_helpers::LastError;
using api_helpers::RunStream;
using personal_fixture::PersonalConfig;
using personal_fixture::TempDir;
using personal_fixture::Utterance;

// Three references of the same "phrase" at slightly different lengths.
struct PersonalModelDir {
  TempDir dir{"api-personal"};
  // The member order matters, because `model` is built from `dir.path()` and `dir` must already
  // exist, so `dir` has to stay declared first.
  std::filesystem::path model = dir.path() / "model";
  // The three references share the first `Utterance` argument 1 and differ in the other two, which
  // gives the detector near-copies of one phrase to match against.
  explicit PersonalModelDir(const PersonalConfig& config = PersonalConfig()) {
    personal_fixture::MakePersonalModel(model, config,
                                        {Utterance(1, 14000, 1), Utterance(1, 16000, 2), Utterance(1, 18000, 3)});
  }
};

// The stream a user would produce: some other sound, the phrase, more sound.
std::vector<std::int16_t> StreamWithPhrase() {
  // The middle part uses the references' first argument 1. Its 16500 sits inside their 14000–18000
  // span, so only this part should score high; the parts before and after use other first
  // arguments.
  std::vector<std::int16_t> s = Utterance(4, 16000, 7);
  const std::vector<std::int16_t> phrase = Utterance(1, 16500, 9);
  s.insert(s.end(), phrase.begin(), phrase.end());
  const std::vector<std::int16_t> tail = Utterance(3, 12000, 8);
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

// With threshold = 1 − sensitivity and no clamping, 1.5 maps to −0.5 and 0.0 maps to 1.0.
TEST(HotwordApiPersonal, ThresholdIsOneMinusSensitivityUnclamped) {
  PersonalModelDir dir;
  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.model.c_str(), &model));
  const struct {
    float sensitivity;
    float threshold;
  } cases[] = {{0.3f, 0.7f}, {0.8f, 0.2f}, {1.5f, -0.5f}, {0.0f, 1.0f}};
  for (const auto& c : cases) {
    // The −9 start value shows that the call really wrote the threshold rather than leaving an old
    // value in place.
    float threshold = -9.0f;
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_sensitivity_to_threshold(model, &threshold, c.sensitivity));
    EXPECT_FLOAT_EQ(c.threshold, threshold) << c.sensitivity;
  }
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));
}

TEST(HotwordApiPersonal, DetectorFindsThePhraseAndCallSizeDoesNotMatter) {
  PersonalModelDir dir;
  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.model.c_str(), &model));
  const std::vector<std::int16_t> stream = StreamWithPhrase();

  std::vector<float> by_call_size[3];
  // 10007 is not a multiple of 160 or 640, so those calls end mid-frame. Equal outputs prove the
  // detector carries partial input across calls.
  const std::size_t call_sizes[3] = {640, 160, 10007};
  for (int k = 0; k < 3; ++k) {
    HotwordDetectorHandle* detector = nullptr;
    // Each size gets a new detector, so every sequence starts from an empty state instead of
    // continuing the previous run.
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector));
    by_call_size[k] = RunStream(detector, stream, call_sizes[k]);
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(detector));
  }
  // One evaluation every `shift` (5) frames once the window is full.
  ASSERT_GT(by_call_size[0].size(), 30u);
  EXPECT_EQ(by_call_size[0], by_call_size[1]);
  EXPECT_EQ(by_call_size[0], by_call_size[2]);
  float best = 0.0f;
  for (float c : by_call_size[0]) {
    EXPECT_TRUE(c >= 0.0f && c <= 0.7311f) << c;
    best = std::max(best, c);
  }
  // The phrase matches its references far better than the other sounds.
  EXPECT_GT(best, 0.6f);
  // The first evaluation sees only the leading other sound, so it must stay below the phrase's
  // peak.
  EXPECT_LT(by_call_size[0].front(), 0.5f);
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));
}

TEST(HotwordApiPersonal, RunThatCompletesNoEvaluationReturnsZero) {
  PersonalModelDir dir;
  HotwordModelHandle* model = nullptr;
  HotwordDetectorHandle* detector = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.model.c_str(), &model));
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector));
  const std::vector<std::int16_t> stream = StreamWithPhrase();
  const float* conf = nullptr;
  std::size_t count = 0;
  // Enough for the first evaluations...
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(detector, stream.data(), 24000, &conf, &count));
  EXPECT_GT(count, 0u);
  // ...then too little for another one: count 0.
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(detector, stream.data() + 24000, 100, &conf, &count));
  EXPECT_EQ(0u, count);
  // Extreme sample values are taken as they are.
  const std::int16_t extremes[640] = {32767, -32768};
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(detector, extremes, 640, &conf, &count));
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(detector));
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));
}

TEST(HotwordApiPersonal, DetectorsAreIndependentAndOutliveTheirModel) {
  PersonalModelDir dir;
  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.model.c_str(), &model));
  HotwordDetectorHandle* a = nullptr;
  HotwordDetectorHandle* b = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &a));
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &b));
  // The model is destroyed before any run, and the runs below still succeed, so detectors do not
  // need their model handle to stay alive.
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));

  const std::vector<std::int16_t> stream = StreamWithPhrase();
  const std::vector<std::int16_t> other = Utterance(5, 40000, 11);
  // Interleaved runs on two detectors give what each gives alone.
  std::vector<float> a_conf, b_conf;
  // The loop walks whole 640-sample chunks of the shorter stream and drops the remainder. For
  // example, a length of 40000 gives 62 chunks, or 39680 samples.
  for (std::size_t pos = 0; pos + 640 <= std::min(stream.size(), other.size()); pos += 640) {
    const float* conf = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(a, stream.data() + pos, 640, &conf, &count));
    a_conf.insert(a_conf.end(), conf, conf + count);
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(b, other.data() + pos, 640, &conf, &count));
    b_conf.insert(b_conf.end(), conf, conf + count);
  }
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(a));
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(b));

  HotwordModelHandle* again = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.model.c_str(), &again));
  HotwordDetectorHandle* alone = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(again, &alone));
  const std::size_t used = a_conf.size();
  // A reloaded model and a fresh detector are fed exactly the same truncated prefix. Matching
  // output shows that the interleaved `b` calls left `a` unaffected.
  std::vector<float> a_alone = RunStream(alone, std::vector<std::int16_t>(stream.begin(), stream.begin() + (std::min(stream.size(), other.size()) / 640) * 640), 640);
  EXPECT_EQ(a_alone, a_conf);
  EXPECT_GT(used, 0u);
  // The two inputs differ, so identical sequences here would mean state was shared between the
  // detectors.
  EXPECT_NE(a_conf, b_conf);
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(alone));
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(again));
}

// Two detectors of one model on two threads at once (run under
// ThreadSanitizer as well): each gives what it gives on its own.
TEST(HotwordApiPersonal, TwoDetectorsOnTwoThreads) {
  PersonalModelDir dir;
  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.model.c_str(), &model));
  const std::vector<std::int16_t> streams[2] = {StreamWithPhrase(), Utterance(5, 48000, 11)};
  std::vector<float> expected[2];
  // The reference results are computed one after another on the main thread, before any
  // concurrency starts.
  for (int k = 0; k < 2; ++k) {
    HotwordDetectorHandle* d = nullptr;
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &d));
    expected[k] = RunStream(d, streams[k], 640);
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(d));
  }
  std::vector<float> got[2];
  std::thread threads[2];
  for (int k = 0; k < 2; ++k) {
    // `k` is captured by value because the loop variable changes. Each thread writes only its own
    // `got[k]` slot, so the threads never write the same element.
    threads[k] = std::thread([&, k] {
      HotwordDetectorHandle* d = nullptr;
      float threshold = 0;
      EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_sensitivity_to_threshold(model, &threshold, 0.5f));
      EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &d));
      got[k] = RunStream(d, streams[k], 640);
      // Failures from both threads meet in the shared last-error store.
      EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_detector_run(nullptr, nullptr, 0, nullptr, nullptr));
      EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(d));
    });
  }
  // Both threads must be joined before `got` is read, since they fill it.
  for (auto& t : threads) t.join();
  EXPECT_EQ(expected[0], got[0]);
  EXPECT_EQ(expected[1], got[1]);
  EXPECT_EQ("Unexpected null detector\n", LastError());
  // The model outlives every detector made in the threads, yet it is destroyed only here, after
  // the joins.
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));
}

}  // namespace
