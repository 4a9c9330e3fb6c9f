// Real speech, end to end, through the function interface as an application
// uses it: enrol a personal model from three renditions of a wake phrase by
// one synthetic voice, then run a long stream in 640-sample calls and apply
// the keyword node's acceptance rule (the largest confidence of a call above
// the threshold, accepted detections at least 2.4 s apart).
//
// The corpus comes from tools/speech-corpus (espeak-ng and sox -R, so it is
// the same on every run). The figures are compared with the recorded
// baseline in real_speech_baseline.txt, with a margin: a change that costs
// detections or adds false alarms fails here.
#include <gtest/gtest.h>

#include <cantorix/ostrel_hotword.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/hotword-api/real_speech_model.h"
#include "tests/hotword-personal/personal_model_fixture.h"
#include "tests/support/corpus_segments.h"
#include "tests/support/keyword_scoring.h"
#include "tests/support/recorded_baseline.h"

namespace {

using personal_fixture::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t kCallSamples = 640;  // 40 ms, as the keyword nodes pass
constexpr std::size_t kRateHz = 16000;

using Segment = cantorix_test::CorpusSegment;

TEST(RealSpeech, EnrolledVoiceIsDetectedAndOrdinarySpeechIsNot) {
  TempDir tmp("real-speech");
  const fs::path corpus = tmp.path() / "corpus";
  const std::string command = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR +
                              "/tools/speech-corpus/make_speech_corpus.py " + corpus.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const fs::path model_dir = tmp.path() / "model";
  real_speech::MakeRealSpeechModel(corpus, model_dir);

  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(model_dir.c_str(), &model));
  float threshold = 0.0f;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_sensitivity_to_threshold(model, &threshold, real_speech::kSensitivity));
  HotwordDetectorHandle* detector = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector));

  const std::vector<std::int16_t> stream = personal_fixture::ReadWav16(corpus / "stream.wav");
  ASSERT_GT(stream.size(), kRateHz * 60);
  std::vector<cantorix_test::CallConfidence> calls;
  for (std::size_t pos = 0; pos + kCallSamples <= stream.size(); pos += kCallSamples) {
    const float* confidences = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(OSTREL_RESULT_OK,
              ostrel_hotword_detector_run(detector, stream.data() + pos, kCallSamples, &confidences, &count));
    if (count == 0) continue;
    float largest = 0.0f;
    for (std::size_t k = 0; k < count; ++k) largest = std::max(largest, confidences[k]);
    calls.push_back({pos + kCallSamples, largest});
  }
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(detector));
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));

  // Score: every accepted detection belongs to the segment it falls in (or
  // just after), or to nothing (a false alarm in a pause).
  const std::vector<Segment> segments = cantorix_test::ReadCorpusSegments(corpus / "stream.tsv");
  cantorix_test::KeywordScore score =
      cantorix_test::ScoreDetections(cantorix_test::AcceptDetections(calls, threshold), segments);
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (segments[k].category == "positive" && !score.hit[k]) std::printf("missed: %s\n", segments[k].label.c_str());
    if (segments[k].category != "positive" && segments[k].category != "carrier" && score.hit[k]) {
      std::printf("accepted %s: %s\n", segments[k].category.c_str(), segments[k].label.c_str());
    }
  }
  std::map<std::string, int>& segments_of = score.segments_of;
  std::map<std::string, int>& hit_segments = score.hit_segments;

  const double detection_rate = score.Rate("positive");
  const double carrier_rate = score.Rate("carrier");
  const int false_alarms = score.SpeechFalseAlarms();
  const double speech_s = score.speech_seconds;
  const double false_alarms_per_hour = false_alarms * 3600.0 / speech_s;
  std::printf("threshold %.4f\n", threshold);
  std::printf("detection_rate %.4f (%d of %d)\n", detection_rate, hit_segments["positive"], segments_of["positive"]);
  std::printf("carrier_rate %.4f (%d of %d)\n", carrier_rate, hit_segments["carrier"], segments_of["carrier"]);
  std::printf("voice_impostors_accepted %d of %d\n", hit_segments["voice"], segments_of["voice"]);
  std::printf("confusables_accepted %d of %d\n", hit_segments["confusable"], segments_of["confusable"]);
  std::printf("speech_false_alarms %d in %.1f s (%.1f per hour)\n", false_alarms, speech_s, false_alarms_per_hour);

  if (cantorix_test::RecordedBaseline::Recording()) {
    const std::pair<const char*, double> figures[] = {{"detection_rate", detection_rate},
                                                      {"carrier_rate", carrier_rate},
                                                      {"voice_impostors_accepted", hit_segments["voice"]},
                                                      {"confusables_accepted", hit_segments["confusable"]},
                                                      {"speech_false_alarms", false_alarms}};
    for (const auto& [name, value] : figures) cantorix_test::RecordedBaseline::Record(name, {value});
    return;
  }
  const cantorix_test::RecordedBaseline baseline(std::string(CANTORIX_SOURCE_DIR) +
                                                 "/tests/hotword-api/real_speech_baseline.txt");
  ASSERT_EQ(6u, baseline.size()) << "baseline file incomplete";
  // Margins: one positive, one carrier sentence, one impostor of each kind
  // and one false alarm, for small differences between espeak-ng and sox
  // versions; anything beyond that is a change in the detector.
  EXPECT_GE(detection_rate, baseline.at("detection_rate") - baseline.at("margin_rate"));
  EXPECT_GE(carrier_rate, baseline.at("carrier_rate") - 1.0 / segments_of["carrier"] - 1e-9);
  EXPECT_LE(hit_segments["voice"], baseline.at("voice_impostors_accepted") + 1);
  EXPECT_LE(hit_segments["confusable"], baseline.at("confusables_accepted") + 1);
  EXPECT_LE(false_alarms, baseline.at("speech_false_alarms") + 1);
}

}  // namespace
