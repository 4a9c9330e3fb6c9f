// The hotword-engine keyword nodes (Ostrel1bDoaKwsNode, OstrelManBeamKwsNode)
// driven block by block below a head in the beamforming node's format, with
// the real engine: the wake-word model is enrolled at test time from the
// speech corpus's enrolment renditions, and the corpus's own positive
// renditions (spoken apart from the enrolment) are fed on the beam. Gain
// control is off and the clock is the test's.
#include <gtest/gtest.h>

#include <cantorix/ostrel_hotword.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driven_ostrel.h"
#include "tests/chain/log_capture.h"
#include "tests/hotword-universal/model_dir.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;
using cantorix::ChainSharedData;
using cantorix::ChainState;
using cantorix_test::BeamformingOutputFormat;
using cantorix_test::LogCapture;
using kws_test::DrivenOstrel1b;
using kws_test::DrivenOstrelManBeam;
using kws_test::TestClock;

constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL;
constexpr int kCycleFrames = 640;
// The wake-word model's operating point (threshold 0.64), as the hotword
// engine's real-speech baseline records it.
constexpr float kSensitivity = 0.36f;

bool Triggered(ChainSharedData& data) {
  std::lock_guard<std::mutex> lock(data.trigger_mutex);
  const bool t = data.hotword_triggered;
  data.hotword_triggered = false;
  return t;
}
void SetState(ChainSharedData& data, ChainState state) {
  std::lock_guard<std::mutex> lock(data.state_mutex);
  data.chain_state = state;
}
std::string LastEngineError() {
  char* text = nullptr;
  if (ostrel_hotword_get_last_error(&text) != OSTREL_RESULT_OK) return std::string();
  std::string out = text;
  ostrel_hotword_destroy_string(text);
  return out;
}
std::vector<std::int16_t> Samples(const std::string& block) {
  std::vector<std::int16_t> s(block.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), block.data(), s.size() * 2);
  return s;
}

TEST(OstrelRule, LargestConfidenceFromZeroStrictlyAboveTheThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> confidences;
    std::size_t count;
    float threshold;
    bool fires;
  };
  const std::vector<Case> cases = {
      {{0.2f, 0.7f, 0.4f}, 3, 0.5f, true},
      {{0.2f, 0.7f, 0.4f}, 3, 0.7f, false},  // strictly greater
      {{0.9f, 0.9f}, 0, 0.5f, false},         // no evaluation: the array is not read
      {{-0.5f, -0.2f}, 2, 0.0f, false},       // the largest starts from 0.0
      {{nan, 0.6f}, 2, 0.5f, true},           // a NaN entry never wins
      {{0.6f}, 1, 0.0f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fires, cantorix::ConfidenceAboveThreshold(c.confidences.data(), c.count, c.threshold))
        << "count " << c.count << " threshold " << c.threshold;
  }
}

class OstrelKws : public ::testing::Test {
 protected:
  OstrelKws() {
    cantorix_test::EnrolWakeWordModel(dir.path());
    const std::vector<std::int16_t> stream = cantorix_test::CorpusStream();
    for (const cantorix_test::CorpusSegment& s : cantorix_test::ReadCorpusSegments()) {
      if (s.category == "positive") positives.push_back(cantorix_test::CorpusRendition(stream, s));
    }
  }

  fs::path WakeWordDir() const { return dir.path() / "hey_cantorix"; }

  std::unique_ptr<DrivenOstrel1b> Make1b(const fs::path& model_dir, float sensitivity = kSensitivity) {
    return std::unique_ptr<DrivenOstrel1b>(
        new DrivenOstrel1b(model_dir.string(), sensitivity, false, clock.Function()));
  }
  std::unique_ptr<DrivenOstrelManBeam> MakeManBeam(const fs::path& model_dir, bool kws = true,
                                                   float sensitivity = kSensitivity) {
    return std::unique_ptr<DrivenOstrelManBeam>(
        new DrivenOstrelManBeam(model_dir.string(), sensitivity, false, kws, clock.Function()));
  }

  // A rendition after 400 ms of quiet, then a second of quiet, over a noise
  // floor of RMS 20, whole cycles long.
  static std::vector<std::int16_t> Placed(const std::vector<std::int16_t>& speech, unsigned seed = 1) {
    std::vector<std::int16_t> out(6400, 0);
    out.insert(out.end(), speech.begin(), speech.end());
    out.resize(out.size() + 16000, 0);
    out.resize((out.size() + kCycleFrames - 1) / kCycleFrames * kCycleFrames, 0);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 20.0);
    for (std::int16_t& s : out) s = static_cast<std::int16_t>(std::clamp(std::lround(s + noise(rng)), -32768L, 32767L));
    return out;
  }

  // Feeds whole cycles of `beam` on channel `beam_channel` of an input of
  // `channels` channels (other beams quiet), with direction d in the score
  // channel. Counts the cycles that raised the trigger; the clock stands.
  struct Fed {
    int triggers = 0;
    std::size_t output_blocks = 0;
  };
  template <class Node>
  Fed FeedSignal(Node& node, ChainSharedData& data, const std::vector<std::int16_t>& beam, int d, int channels = 3,
                 int beam_channel = 0) {
    Fed fed;
    const std::vector<std::int16_t> score = cantorix_test::ScoreChannel(d);
    for (std::size_t at = 0; at + 128 <= beam.size(); at += 128) {
      std::vector<std::vector<std::int16_t>> block(static_cast<std::size_t>(channels),
                                                   std::vector<std::int16_t>(128, 0));
      std::copy(beam.begin() + static_cast<std::ptrdiff_t>(at), beam.begin() + static_cast<std::ptrdiff_t>(at + 128),
                block[static_cast<std::size_t>(beam_channel)].begin());
      block.back() = score;
      const std::string out = node.Feed(cantorix_test::PlanarBlock(block));
      if (!out.empty()) ++fed.output_blocks;
      if ((at / 128) % 5 == 4 && Triggered(data)) ++fed.triggers;
    }
    return fed;
  }

  personal_fixture::TempDir dir{"ostrel-kws"};
  std::vector<std::vector<std::int16_t>> positives;
  TestClock clock;
  LogCapture log;
};

// Every start failure leaves no engine handle behind (the asan pass runs
// LeakSanitizer over this test).
TEST_F(OstrelKws, StartFailuresReleaseEveryHandle) {
  ModelDir no_curve, no_graph;
  no_curve.Write("config.json", UniversalConfig());
  no_curve.CopyIn(KEYWORD_GRAPH, "model.pb");
  no_graph.Write("config.json", UniversalConfig());
  no_graph.Write("thresholds_curve.json", "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]");
  cantorix::StreamFormat interleaved = BeamformingOutputFormat(3);
  interleaved.interleaved = true;
  cantorix::StreamFormat ten_ms = BeamformingOutputFormat(3);
  ten_ms.block_ms = 10;

  struct Case {
    const char* what;
    fs::path model_dir;
    float sensitivity;
    cantorix::StreamFormat input;
    std::string error;           // after the class name and a space
    std::string engine_error;    // part of the engine's last error, when it failed
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"missing directory", dir.path() / "nowhere", kSensitivity, BeamformingOutputFormat(3), "cannot load model.",
       "No such file or directory"},
      {"universal model without a threshold curve", no_curve.path(), 0.5f, BeamformingOutputFormat(3),
       "cannot set sensitivity.", "thresholds_curve.json"},
      {"universal model without a graph", no_graph.path(), 0.5f, BeamformingOutputFormat(3),
       "cannot create detector: 0.", "No such file or directory"},
      // Out of range: the value (as the float it is) and the range.
      {"personal model at sensitivity 1.5", WakeWordDir(), 1.5f, BeamformingOutputFormat(3),
       "cannot set sensitivity 1.5: it must be a number from 0 to 1.", ""},
      {"personal model just above 1", WakeWordDir(), std::nextafter(1.0f, 2.0f), BeamformingOutputFormat(3),
       "cannot set sensitivity 1.0000001: it must be a number from 0 to 1.", ""},
      // The personal model's threshold would be 1.5, which nothing exceeds.
      {"personal model at sensitivity -0.5", WakeWordDir(), -0.5f, BeamformingOutputFormat(3),
       "cannot set sensitivity -0.5: it must be a number from 0 to 1.", ""},
      {"personal model at sensitivity NaN", WakeWordDir(), nan, BeamformingOutputFormat(3),
       "cannot set sensitivity nan: it must be a number from 0 to 1.", ""},
      {"personal model at sensitivity -infinity", WakeWordDir(), -std::numeric_limits<float>::infinity(),
       BeamformingOutputFormat(3), "cannot set sensitivity -inf: it must be a number from 0 to 1.", ""},
      {"10 ms input, after the model was loaded", WakeWordDir(), kSensitivity, ten_ms,
       "only accepts 8 ms blocks at 16000 Hz, the input has 10 ms at 16000 Hz.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string name : {"Ostrel1bDoaKwsNode", "OstrelManBeamKwsNode"}) {
      SCOPED_TRACE(name);
      log->Clear();
      ChainSharedData data;
      bool started = false, holds = true;
      if (name == "Ostrel1bDoaKwsNode") {
        std::unique_ptr<DrivenOstrel1b> node = Make1b(c.model_dir, c.sensitivity);
        started = node->StartWith(&data, c.input);
        holds = node->HoldsModel();
      } else {
        std::unique_ptr<DrivenOstrelManBeam> node = MakeManBeam(c.model_dir, true, c.sensitivity);
        started = node->StartWith(&data, c.input);
        holds = node->HoldsModel();
      }
      EXPECT_FALSE(started);
      EXPECT_FALSE(holds);
      EXPECT_TRUE(log->Has(cantorix_test::kError, name + " " + c.error));
      EXPECT_FALSE(log->Has(cantorix_test::kInfo, name + " thread started."));
      if (!c.engine_error.empty()) {
        EXPECT_NE(std::string::npos, LastEngineError().find(c.engine_error)) << LastEngineError();
      }
    }
  }

  // The node's own input checks come before the model is read.
  struct InputCase {
    cantorix::StreamFormat input;
    std::string error;
  };
  const std::vector<InputCase> one_beam = {
      {BeamformingOutputFormat(4),
       "Ostrel1bDoaKwsNode only accepts 3 channels data, the first channel is a mic channel, the second channel is "
       "reference channel, and the third channel is some qemo scores."},
      {interleaved, "Ostrel1bDoaKwsNode only accepts deinterleaved data."},
  };
  for (const InputCase& c : one_beam) {
    log->Clear();
    ChainSharedData data;
    std::unique_ptr<DrivenOstrel1b> node = Make1b(WakeWordDir());
    EXPECT_FALSE(node->StartWith(&data, c.input));
    EXPECT_TRUE(log->Has(cantorix_test::kError, c.error));
    EXPECT_FALSE(log->Has(log4cplus::INFO_LOG_LEVEL, "Finish init Ostrel Hotword."));
  }
  const std::vector<InputCase> manual = {
      {BeamformingOutputFormat(2),
       "OstrelManBeamKwsNode accepts 3 channels or more data. The second-to-last channel is reference channel, the "
       "last channel is some qemo scores."},
      {interleaved, "OstrelManBeamKwsNode only accepts deinterleaved data."},
  };
  for (const InputCase& c : manual) {
    log->Clear();
    ChainSharedData data;
    std::unique_ptr<DrivenOstrelManBeam> node = MakeManBeam(WakeWordDir());
    EXPECT_FALSE(node->StartWith(&data, c.input));
    EXPECT_TRUE(log->Has(cantorix_test::kError, c.error));
    EXPECT_FALSE(log->Has(log4cplus::INFO_LOG_LEVEL, "Finish init Ostrel Hotword."));
  }

  // A started node destroyed without a stop releases its handles itself.
  ChainSharedData data;
  std::unique_ptr<DrivenOstrel1b> node = Make1b(WakeWordDir());
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
  EXPECT_TRUE(node->HoldsModel());
}

TEST_F(OstrelKws, StartLogsAndFormats) {
  ChainSharedData data;
  std::unique_ptr<DrivenOstrel1b> one = Make1b(WakeWordDir());
  ASSERT_TRUE(one->StartWith(&data, BeamformingOutputFormat(3)));
  EXPECT_EQ(cantorix::OSTREL_1B_DOA_KWS_NODE, one->Output().node_type);
  std::unique_ptr<DrivenOstrelManBeam> manual = MakeManBeam(WakeWordDir());
  ASSERT_TRUE(manual->StartWith(&data, BeamformingOutputFormat(9)));
  EXPECT_EQ(cantorix::OSTREL_MAN_BEAM_KWS_NODE, manual->Output().node_type);
  for (const cantorix::StreamFormat* out : {&one->Output(), &manual->Output()}) {
    EXPECT_EQ(40, out->block_ms);
    EXPECT_EQ(16000, out->sample_rate);
    EXPECT_EQ(1, out->channels);
    EXPECT_FALSE(out->interleaved);
  }
  // 1 - 0.36 as a float, at most six significant digits.
  EXPECT_EQ(2, log->Count(cantorix_test::kInfo, "Ostrel Hotword threshold: 0.64"));
  EXPECT_EQ(2, log->Count(cantorix_test::kInfo, "Finish init Ostrel Hotword."));
  for (const char* line :
       {"Ostrel1bDoaKwsNode thread started.", "OstrelManBeamKwsNode enabled KWS.", "OstrelManBeamKwsNode disabled AGC.",
        "You can select beam number from 0 to 6. Now is beam [0].", "OstrelManBeamKwsNode thread started."}) {
    EXPECT_TRUE(log->Has(cantorix_test::kInfo, line)) << line;
  }
  EXPECT_FALSE(log->Has(cantorix_test::kInfo, "Ostrel1bDoaKwsNode enabled AGC."));
  one->OnJoinThread();
  manual->OnJoinThread();
  EXPECT_FALSE(one->HoldsModel());
  EXPECT_FALSE(manual->HoldsModel());
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Ostrel1bDoaKwsNode thread joined."));
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "OstrelManBeamKwsNode thread joined."));
}

// A wake word on the beam: the trigger is raised, the detection is reported
// once with index 1; the single-beam node normalises the direction, the
// manual-beam node keeps it as delivered.
TEST_F(OstrelKws, WakeWordIsReportedOnceWithItsDirection) {
  ASSERT_GE(positives.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("positive rendition " + std::to_string(k));
    {
      ChainSharedData data;
      std::unique_ptr<DrivenOstrel1b> node = Make1b(WakeWordDir());
      ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
      log->Clear();
      const Fed fed = FeedSignal(*node, data, Placed(positives[k], k + 1), -30);
      EXPECT_GE(fed.triggers, 1);
      EXPECT_EQ(1, node->HotwordDetected());
      EXPECT_EQ(0, node->HotwordDetected());
      EXPECT_EQ(330, node->GetDirection());
      EXPECT_EQ(5, log->Count(kDebug, "DoA: -30 Qemo: 0, 0, 0, 0, 0, 0, 0 Chan: 0"));
    }
    {
      ChainSharedData data;
      std::unique_ptr<DrivenOstrelManBeam> node = MakeManBeam(WakeWordDir());
      ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
      log->Clear();
      const Fed fed = FeedSignal(*node, data, Placed(positives[k], k + 1), -20);
      EXPECT_GE(fed.triggers, 1);
      EXPECT_EQ(1, node->HotwordDetected());
      EXPECT_EQ(0, node->HotwordDetected());
      EXPECT_EQ(-20, node->GetDirection());
      EXPECT_EQ(1, log->Count(kDebug, "DoA: -20"));
    }
  }
}

// Two wake words with the clock 2.0 s and 2.5 s apart: both raise the
// trigger; only the later pair is recorded twice. The stamp survives a stop,
// and the start after it loads the model again.
TEST_F(OstrelKws, DetectionsWithinTwoPointFourSecondsAreNotRecorded) {
  struct Case {
    int gap_ms;
    bool restart_between;
    int second_reported;
  };
  for (const Case& c : std::vector<Case>{{2000, false, 0}, {2500, false, 1}, {2000, true, 0}, {2500, true, 1}}) {
    SCOPED_TRACE(std::to_string(c.gap_ms) + " ms" + (c.restart_between ? ", restarted between" : ""));
    ChainSharedData data;
    std::unique_ptr<DrivenOstrel1b> node = Make1b(WakeWordDir());
    ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
    EXPECT_GE(FeedSignal(*node, data, Placed(positives[0], 1), 60).triggers, 1);
    EXPECT_EQ(1, node->HotwordDetected());
    if (c.restart_between) {
      node->OnJoinThread();
      EXPECT_FALSE(node->HoldsModel());
      log->Clear();
      ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
      EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Finish init Ostrel Hotword."));
    }
    clock.AdvanceMs(c.gap_ms);
    EXPECT_GE(FeedSignal(*node, data, Placed(positives[1], 2), 120).triggers, 1);
    EXPECT_EQ(c.second_reported, node->HotwordDetected());
    EXPECT_EQ(c.second_reported ? 120 : 60, node->GetDirection());
  }
}

TEST_F(OstrelKws, NothingIsDetectedWhileTheChainListens) {
  ChainSharedData data;
  std::unique_ptr<DrivenOstrel1b> node = Make1b(WakeWordDir());
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
  SetState(data, cantorix::LISTENING_WITH_AEC);
  const std::vector<std::int16_t> speech = Placed(positives[0]);
  const Fed fed = FeedSignal(*node, data, speech, 45);
  EXPECT_EQ(0, fed.triggers);
  EXPECT_EQ(speech.size() / kCycleFrames, fed.output_blocks);  // the audio still flows
  EXPECT_EQ(0, node->HotwordDetected());
}

// The application moves the chain to listening as soon as the wake word is
// detected, and back to waiting after more than the 2.4 s hold-off: the
// phrase heard before listening must not fire again from what the detector
// still held (it did, before the detector started afresh after listening).
TEST_F(OstrelKws, WakeWordHeardBeforeListeningDoesNotFireAfterIt) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual beam" : "single beam");
    ChainSharedData data;
    std::unique_ptr<DrivenOstrel1b> single = manual ? nullptr : Make1b(WakeWordDir());
    std::unique_ptr<DrivenOstrelManBeam> man = manual ? MakeManBeam(WakeWordDir()) : nullptr;
    auto start = [&] { return manual ? man->StartWith(&data, BeamformingOutputFormat(3))
                                     : single->StartWith(&data, BeamformingOutputFormat(3)); };
    auto detected = [&] { return manual ? man->HotwordDetected() : single->HotwordDetected(); };
    auto feed = [&](const std::vector<std::int16_t>& s) {
      return manual ? FeedSignal(*man, data, s, 90) : FeedSignal(*single, data, s, 90);
    };
    ASSERT_TRUE(start());
    // The rendition cycle by cycle until it is detected, as the facade's
    // reader would see it.
    const std::vector<std::int16_t> speech = Placed(positives[2], 3);
    std::size_t at = 0;
    int first = 0;
    for (; at + kCycleFrames <= speech.size() && first == 0; at += kCycleFrames) {
      feed(std::vector<std::int16_t>(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                     speech.begin() + static_cast<std::ptrdiff_t>(at + kCycleFrames)));
      first = detected();
    }
    ASSERT_EQ(1, first);
    SetState(data, cantorix::LISTENING);
    clock.AdvanceMs(3000);
    feed(Placed({}, 4));  // 1.4 s of the noise floor while listening
    SetState(data, cantorix::WAIT_TRIGGER);
    feed(Placed({}, 5));
    EXPECT_EQ(0, detected());
    // Still detects a new wake phrase afterwards.
    clock.AdvanceMs(3000);
    feed(Placed(positives[3], 6));
    EXPECT_EQ(1, detected());
  }
}

// Detection off: no model is read (a missing directory is fine), the
// selected beam passes through untouched, nothing is detected.
TEST_F(OstrelKws, DetectionOffPassesTheSelectedBeamThrough) {
  ChainSharedData data;
  std::unique_ptr<DrivenOstrelManBeam> node = MakeManBeam(dir.path() / "nowhere", false);
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "OstrelManBeamKwsNode disabled KWS."));
  EXPECT_TRUE(log->Has(cantorix_test::kInfo,
                       "You can only select beam 0, as you are using a single beam output, or the mic type only has 1 "
                       "beam."));
  EXPECT_FALSE(node->HoldsModel());
  const std::vector<std::int16_t> speech = Placed(positives[0]);
  std::vector<std::int16_t> out;
  const std::vector<std::int16_t> score = cantorix_test::ScoreChannel(90);
  for (std::size_t at = 0; at + 128 <= speech.size(); at += 128) {
    const std::vector<std::int16_t> beam(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                         speech.begin() + static_cast<std::ptrdiff_t>(at + 128));
    const std::vector<std::int16_t> block = Samples(node->Feed(cantorix_test::PlanarBlock({beam, beam, score})));
    out.insert(out.end(), block.begin(), block.end());
  }
  EXPECT_EQ(speech, out);
  EXPECT_FALSE(Triggered(data));
  EXPECT_EQ(0, node->HotwordDetected());
  EXPECT_TRUE(node->OnJoinThread());
}

// SetBeamNum before a cycle's fifth block decides that cycle's beam, for the
// output and for detection; the score channel is the last channel.
TEST_F(OstrelKws, SelectedBeamIsReadWhenTheCycleCompletes) {
  ChainSharedData data;
  std::unique_ptr<DrivenOstrelManBeam> node = MakeManBeam(WakeWordDir());
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(9)));
  auto block_of_beam_values = [] {
    std::vector<std::vector<std::int16_t>> channels;
    for (int c = 0; c < 8; ++c) channels.push_back(std::vector<std::int16_t>(128, static_cast<std::int16_t>(100 * c)));
    channels.push_back(cantorix_test::ScoreChannel(0));
    return cantorix_test::PlanarBlock(channels);
  };
  struct Case {
    int set_after_blocks;  // SetBeamNum(2) after this many blocks of the cycle
    int beam_of_cycle;
  };
  for (const Case& c : std::vector<Case>{{4, 2}, {5, 0}, {0, 2}}) {
    SCOPED_TRACE("SetBeamNum after " + std::to_string(c.set_after_blocks) + " blocks");
    ASSERT_TRUE(node->SetBeamNum(0));
    std::string out;
    for (int j = 0; j < 5; ++j) {
      if (j == c.set_after_blocks) {
        ASSERT_TRUE(node->SetBeamNum(2));
      }
      out = node->Feed(block_of_beam_values());
    }
    EXPECT_EQ(std::vector<std::int16_t>(kCycleFrames, static_cast<std::int16_t>(100 * c.beam_of_cycle)), Samples(out));
  }
  EXPECT_FALSE(node->SetBeamNum(7));
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Fail to set beam number, out of range. "));

  // The wake word on beam 2 only, beam 2 selected: detected.
  ASSERT_TRUE(node->SetBeamNum(2));
  EXPECT_GE(FeedSignal(*node, data, Placed(positives[2]), -150, 9, 2).triggers, 1);
  EXPECT_EQ(1, node->HotwordDetected());
  EXPECT_EQ(-150, node->GetDirection());
  // ... and not while beam 0, which is quiet, is selected.
  clock.AdvanceMs(3000);
  ASSERT_TRUE(node->SetBeamNum(0));
  EXPECT_EQ(0, FeedSignal(*node, data, Placed(positives[2]), -150, 9, 2).triggers);
  EXPECT_EQ(0, node->HotwordDetected());
}

// A detector run that fails: its ERROR line, the cycle outputs nothing and
// its blocks are dropped; the next cycle starts afresh. A universal model
// made for another sample rate fails every run.
TEST_F(OstrelKws, FailedRunDropsTheCycle) {
  ModelDir other_rate;
  other_rate.Write("config.json", UniversalConfig("", "sample_rate", "8000"));
  other_rate.Write("thresholds_curve.json", "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]");
  other_rate.CopyIn(KEYWORD_GRAPH, "model.pb");
  ChainSharedData data;
  std::unique_ptr<DrivenOstrel1b> one = Make1b(other_rate.path(), 0.5f);
  ASSERT_TRUE(one->StartWith(&data, BeamformingOutputFormat(3)));
  std::unique_ptr<DrivenOstrelManBeam> manual = MakeManBeam(other_rate.path(), true, 0.5f);
  ASSERT_TRUE(manual->StartWith(&data, BeamformingOutputFormat(3)));

  auto cycle_of = [](int first_value) {
    std::vector<std::string> blocks;
    for (int j = 0; j < 5; ++j) {
      std::vector<std::int16_t> beam(128);
      for (int i = 0; i < 128; ++i) beam[i] = static_cast<std::int16_t>(first_value + 128 * j + i);
      blocks.push_back(cantorix_test::PlanarBlock({beam, beam, cantorix_test::ScoreChannel(0)}));
    }
    return blocks;
  };
  for (int round = 0; round < 3; ++round) {
    for (const std::string& block : cycle_of(0)) {
      EXPECT_TRUE(one->Feed(block).empty());
      EXPECT_TRUE(manual->Feed(block).empty());
    }
  }
  EXPECT_EQ(3, log->Count(cantorix_test::kError, "Ostrel1bDoaKwsNode: error occured when detecting hotword."));
  EXPECT_EQ(3, log->Count(cantorix_test::kError, "OstrelManBeamKwsNode: error occured when detecting hotword."));
  // While listening no detector runs: the next cycle's output is exactly its
  // own five blocks.
  SetState(data, cantorix::LISTENING);
  std::vector<std::int16_t> expected(kCycleFrames);
  for (int i = 0; i < kCycleFrames; ++i) expected[i] = static_cast<std::int16_t>(5000 + i);
  std::string out_one, out_manual;
  for (const std::string& block : cycle_of(5000)) {
    out_one = one->Feed(block);
    out_manual = manual->Feed(block);
  }
  EXPECT_EQ(expected, Samples(out_one));
  EXPECT_EQ(expected, Samples(out_manual));
  EXPECT_FALSE(Triggered(data));
}

}  // namespace

