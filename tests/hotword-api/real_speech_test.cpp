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
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/hotword-personal/personal_model_fixture.h"
#include "tests/support/corpus_segments.h"

namespace {

using personal_fixture::PersonalConfig;
using personal_fixture::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t kCallSamples = 640;  // 40 ms, as the keyword nodes pass
constexpr std::size_t kRateHz = 16000;
constexpr std::size_t kRefractorySamples = kRateHz * 24 / 10;  // 2.4 s
// A detection belongs to a segment when it comes no later than this after the
// segment's end (evaluations look back over the last window of frames).
constexpr std::size_t kLateSamples = kRateHz;

using Segment = cantorix_test::CorpusSegment;

std::map<std::string, double> ReadBaseline(const fs::path& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string key;
  double value;
  while (in >> key >> value) out[key] = value;
  return out;
}

// The model used here: 13 coefficients of 23 mel bins, coefficient 0 left
// out, one evaluation every 50 ms.
PersonalConfig RealSpeechConfig() {
  PersonalConfig c;
  c.Set("hotword_key", "\"hey_cantorix\"")
      .Set("shift", "5")
      .Set("dtw_ref", "0.15")
      .Set("band_radius", "10");
  return c;
}
constexpr float kSensitivity = 0.36f;  // threshold 0.64

TEST(RealSpeech, EnrolledVoiceIsDetectedAndOrdinarySpeechIsNot) {
  TempDir tmp("real-speech");
  const fs::path corpus = tmp.path() / "corpus";
  const std::string command = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR +
                              "/tools/speech-corpus/make_speech_corpus.py " + corpus.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const fs::path model_dir = tmp.path() / "model";
  fs::create_directories(model_dir);
  personal_fixture::WriteText(model_dir / "config.json", RealSpeechConfig().ObjectJson());
  for (const char* name : {"enrol-1.wav", "enrol-2.wav", "enrol-3.wav"}) {
    fs::copy_file(corpus / "enrol" / name, model_dir / name);
  }

  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(model_dir.c_str(), &model));
  float threshold = 0.0f;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_sensitivity_to_threshold(model, &threshold, kSensitivity));
  HotwordDetectorHandle* detector = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector));

  const std::vector<std::int16_t> stream = personal_fixture::ReadWav16(corpus / "stream.wav");
  ASSERT_GT(stream.size(), kRateHz * 60);
  std::vector<std::size_t> accepted;  // sample position at the end of the call
  bool have_accepted = false;
  std::size_t last_accepted = 0;
  for (std::size_t pos = 0; pos + kCallSamples <= stream.size(); pos += kCallSamples) {
    const float* confidences = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(OSTREL_RESULT_OK,
              ostrel_hotword_detector_run(detector, stream.data() + pos, kCallSamples, &confidences, &count));
    if (count == 0) continue;
    float largest = 0.0f;
    for (std::size_t k = 0; k < count; ++k) largest = std::max(largest, confidences[k]);
    const std::size_t now = pos + kCallSamples;
    if (largest > threshold && (!have_accepted || now - last_accepted >= kRefractorySamples)) {
      accepted.push_back(now);
      have_accepted = true;
      last_accepted = now;
    }
  }
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_detector(detector));
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));

  // Score: every accepted detection belongs to the segment it falls in (or
  // just after), or to nothing (a false alarm in a pause).
  const std::vector<Segment> segments = cantorix_test::ReadCorpusSegments(corpus / "stream.tsv");
  std::map<std::string, int> segments_of, hit_segments, detections_in;
  std::vector<bool> hit(segments.size(), false);
  int outside = 0;
  double speech_s = 0.0;
  for (const Segment& s : segments) {
    ++segments_of[s.category];
    if (s.category == "speech") speech_s += static_cast<double>(s.end - s.start) / kRateHz;
  }
  for (std::size_t at : accepted) {
    bool placed = false;
    for (std::size_t k = 0; k < segments.size() && !placed; ++k) {
      if (at > segments[k].start && at <= segments[k].end + kLateSamples) {
        ++detections_in[segments[k].category];
        if (!hit[k]) ++hit_segments[segments[k].category];
        hit[k] = true;
        placed = true;
      }
    }
    if (!placed) ++outside;
  }
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (segments[k].category == "positive" && !hit[k]) std::printf("missed: %s\n", segments[k].label.c_str());
    if (segments[k].category != "positive" && segments[k].category != "carrier" && hit[k]) {
      std::printf("accepted %s: %s\n", segments[k].category.c_str(), segments[k].label.c_str());
    }
  }

  const double detection_rate = static_cast<double>(hit_segments["positive"]) / segments_of["positive"];
  const double carrier_rate = static_cast<double>(hit_segments["carrier"]) / segments_of["carrier"];
  const int false_alarms = detections_in["speech"] + outside;
  const double false_alarms_per_hour = false_alarms * 3600.0 / speech_s;
  std::printf("threshold %.4f\n", threshold);
  std::printf("detection_rate %.4f (%d of %d)\n", detection_rate, hit_segments["positive"], segments_of["positive"]);
  std::printf("carrier_rate %.4f (%d of %d)\n", carrier_rate, hit_segments["carrier"], segments_of["carrier"]);
  std::printf("voice_impostors_accepted %d of %d\n", hit_segments["voice"], segments_of["voice"]);
  std::printf("confusables_accepted %d of %d\n", hit_segments["confusable"], segments_of["confusable"]);
  std::printf("speech_false_alarms %d in %.1f s (%.1f per hour)\n", false_alarms, speech_s, false_alarms_per_hour);

  const std::map<std::string, double> baseline =
      ReadBaseline(fs::path(CANTORIX_SOURCE_DIR) / "tests/hotword-api/real_speech_baseline.txt");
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
