// Snowboy1bDoaKwsNode's cycle and rule, driven block by block below a head
// in the beamforming node's format, with scripted Snowboy models (a cycle's
// result is its first sample: channel 0 for the beam detector, channel 1 for
// the reference detector), gain control off and a test clock.
#include <gtest/gtest.h>

#include <cantorix/snowboy_1b_doa_kws_node.h>

#include <memory>
#include <string>
#include <vector>

#include <snowboy/snowboy_api.h>

#include "chain_nodes/keyword_sensitivity.h"
#include "driven_snowboy_1b.h"
#include "tests/chain/log_capture.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using cantorix::ChainSharedData;
using cantorix::ChainState;
using cantorix_test::BeamformingOutputFormat;
using cantorix_test::LogCapture;
using kws_test::DrivenSnowboy1b;
using kws_test::TestClock;

constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL;
constexpr int kWarn = log4cplus::WARN_LOG_LEVEL;
const char kRefTriggered[] = "Ref-Channel triggered";

bool Triggered(ChainSharedData& data) {
  std::lock_guard<std::mutex> lock(data.trigger_mutex);
  const bool t = data.hotword_triggered;
  data.hotword_triggered = false;
  return t;
}
bool Vad(ChainSharedData& data) {
  std::lock_guard<std::mutex> lock(data.vad_mutex);
  return data.vad_active;
}
void SetState(ChainSharedData& data, ChainState state) {
  std::lock_guard<std::mutex> lock(data.state_mutex);
  data.chain_state = state;
}

class Snowboy1bRules : public ::testing::Test {
 protected:
  Snowboy1bRules() {
    cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
    cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  }

  std::unique_ptr<DrivenSnowboy1b> Make(int n = 5, const std::string& sensitivity = "0.5", bool interleaved = false,
                                        int models = 1) {
    std::string list = (dir.path() / "s.model").string();
    for (int k = 1; k < models; ++k) list += "," + (dir.path() / "s.model").string();
    return std::unique_ptr<DrivenSnowboy1b>(new DrivenSnowboy1b((dir.path() / "r.res").string(), list, sensitivity,
                                                                n, false, interleaved, clock.Function()));
  }
  std::unique_ptr<DrivenSnowboy1b> Started(int n = 5) {
    std::unique_ptr<DrivenSnowboy1b> node = Make(n);
    EXPECT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
    return node;
  }

  // One cycle of n blocks: beam result e, reference result f (first samples
  // of the cycle), score direction d in every block; beam samples count up
  // so the output can be checked. The clock moves one cycle first.
  std::string Cycle(DrivenSnowboy1b& node, int e, int f, int d = 0, int n = 5) {
    clock.AdvanceMs(8 * n);
    std::string out;
    for (int j = 0; j < n; ++j) {
      std::vector<std::int16_t> beam(128), ref(128, 0);
      for (int i = 0; i < 128; ++i) beam[i] = static_cast<std::int16_t>(1000 + j * 128 + i);
      if (j == 0) {
        beam[0] = static_cast<std::int16_t>(e);
        ref[0] = static_cast<std::int16_t>(f);
      }
      const std::string result = node.Feed(cantorix_test::PlanarBlock({beam, ref, cantorix_test::ScoreChannel(d)}));
      if (j + 1 < n) {
        EXPECT_TRUE(result.empty()) << "block " << j;
      }
      out = result;
    }
    return out;
  }

  personal_fixture::TempDir dir{"kws-rules"};
  ChainSharedData data;
  TestClock clock;
  LogCapture log;
};

TEST_F(Snowboy1bRules, CycleCollectsFiveBlocksAndOutputsTheBeamChannel) {
  std::unique_ptr<DrivenSnowboy1b> node = Started();
  EXPECT_EQ(cantorix::SNOWBOY_1B_DOA_KWS_NODE, node->Output().node_type);
  EXPECT_EQ(40, node->Output().block_ms);
  EXPECT_EQ(16000, node->Output().sample_rate);
  EXPECT_EQ(1, node->Output().channels);
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Snowboy1bDoaKwsNode thread started."));
  for (int cycle = 0; cycle < 2; ++cycle) {
    const std::string out = Cycle(*node, -2, -2);
    ASSERT_EQ(640u * 2, out.size());
    std::vector<std::int16_t> s(640);
    std::memcpy(s.data(), out.data(), out.size());
    EXPECT_EQ(-2, s[0]);
    for (int i = 1; i < 640; ++i) ASSERT_EQ(1000 + i, s[i]) << i;
  }
  node->OnJoinThread();
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Snowboy1bDoaKwsNode thread joined."));
}

TEST_F(Snowboy1bRules, InterleavedOutputConvertsWholeCycles) {
  std::unique_ptr<DrivenSnowboy1b> node = Make(5, "0.5", true);
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
  EXPECT_TRUE(node->Output().interleaved);
  EXPECT_FALSE(node->ReturnsInterleaved());
  EXPECT_EQ(640, node->ConvFrames());
  EXPECT_EQ(1, node->ConvChannels());
}

// The acceptance rule, one row per cycle: results of both detectors, what
// the time since the previous row is, and what must follow.
TEST_F(Snowboy1bRules, RuleTable) {
  struct Row {
    int advance_ms;  // extra time before this cycle (a cycle adds 40 ms itself)
    int e, f, d;
    bool trigger;
    bool ref_line;
    int hotword;  // HotwordDetected right after the cycle
    int direction;
  };
  struct Case {
    const char* what;
    std::vector<Row> rows;
  };
  const std::vector<Case> cases = {
      {"first detection is recorded with its direction", {{0, 2, 0, 90, true, false, 2, 90}}},
      {"reference fired in the same cycle", {{0, 1, 1, 90, true, true, 0, 0}}},
      {"reference fired one cycle before",
       {{0, 0, 1, 90, false, true, 0, 0}, {0, 1, 0, 90, true, true, 0, 0}}},
      {"reference 800 ms before is still too close",
       {{0, 0, 1, 90, false, true, 0, 0}, {760, 1, 0, 90, true, true, 0, 0}}},
      {"reference 801 ms before: accepted",
       {{0, 0, 1, 90, false, true, 0, 0}, {761, 1, 0, 90, true, false, 1, 90}}},
      {"reference firing refreshes its stamp",
       {{0, 0, 1, 0, false, true, 0, 0}, {700, 0, 1, 0, false, true, 0, 0}, {700, 1, 0, 0, true, true, 0, 0}}},
      {"two detections 700 ms apart: the second only triggers",
       {{0, 1, 0, 30, true, false, 1, 30}, {660, 1, 0, 60, true, false, 0, 30}}},
      {"two detections 800 ms apart: both recorded",
       {{0, 1, 0, 30, true, false, 1, 30}, {760, 2, 0, 60, true, false, 2, 60}}},
      {"a rejected detection leaves the stamp",
       {{0, 1, 0, 30, true, false, 1, 30}, {460, 1, 0, 60, true, false, 0, 30}, {300, 1, 0, 90, true, false, 1, 90}}},
      {"negative score direction is normalised", {{0, 1, 0, -40, true, false, 1, 320}}},
      {"sound without hotword", {{0, 0, 0, 90, false, false, 0, 0}}},
      {"error result counts as silence", {{0, -1, -1, 90, false, false, 0, 0}}},
      {"reference alone", {{0, -2, 1, 90, false, true, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainSharedData fresh;
    std::unique_ptr<DrivenSnowboy1b> node = Make(5, "0.5,0.5", false, 2);
    ASSERT_TRUE(node->StartWith(&fresh, BeamformingOutputFormat(3)));
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      const Row& row = c.rows[r];
      SCOPED_TRACE("row " + std::to_string(r));
      log->Clear();
      clock.AdvanceMs(row.advance_ms);
      Cycle(*node, row.e, row.f, row.d);
      EXPECT_EQ(row.trigger, Triggered(fresh));
      EXPECT_EQ(row.ref_line ? 1 : 0, log->Count(kDebug, kRefTriggered));
      EXPECT_EQ(row.direction, node->GetDirection());
      EXPECT_EQ(row.hotword, node->HotwordDetected());
      EXPECT_EQ(0, node->HotwordDetected());  // reported once
    }
  }
}

TEST_F(Snowboy1bRules, AcceptedDetectionLogsTheScoresOfEveryBlock) {
  std::unique_ptr<DrivenSnowboy1b> node = Started();
  clock.AdvanceMs(40);
  for (int j = 0; j < 5; ++j) {
    std::vector<std::int16_t> beam(128, 0), ref(128, 0);
    beam[0] = j == 0 ? 1 : 0;
    node->Feed(cantorix_test::PlanarBlock(
        {beam, ref, cantorix_test::ScoreChannel(60 + j, {1, 2, 3, 4, 5, 6, 7}, 2, 3)}));
  }
  EXPECT_EQ(1, node->HotwordDetected());
  EXPECT_EQ(64, node->GetDirection());  // the last block's direction
  for (int j = 0; j < 5; ++j) {
    EXPECT_TRUE(log->Has(kDebug, "DoA: " + std::to_string(60 + j) + " Qemo: 1, 2, 3, 4, 5, 6, 7 Chan: 2 Chan_real: 3"));
  }
}

TEST_F(Snowboy1bRules, HotwordDetectedReportsTheLaterOfTwoDetectionsOnce) {
  std::unique_ptr<DrivenSnowboy1b> node = Make(5, "0.5,0.5", false, 2);
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
  Cycle(*node, 1, 0);
  clock.AdvanceMs(1000);
  Cycle(*node, 2, 0);
  EXPECT_EQ(2, node->HotwordDetected());
  EXPECT_EQ(0, node->HotwordDetected());
}

TEST_F(Snowboy1bRules, VoiceActivityFollowsTheBeamDetectorsSoundDecision) {
  std::unique_ptr<DrivenSnowboy1b> node = Started();
  {
    std::lock_guard<std::mutex> lock(data.vad_mutex);
    EXPECT_TRUE(data.vad_node_present);
  }
  struct Step {
    int e;
    bool vad;
  };
  for (const Step& s : std::vector<Step>{{-2, false}, {-2, false}, {0, true}, {-2, false}, {-1, false}, {1, true},
                                         {0, true}, {-2, false}}) {
    Cycle(*node, s.e, -2);
    EXPECT_EQ(s.vad, Vad(data)) << s.e;
  }
}

TEST_F(Snowboy1bRules, WhileListeningNoDetectorRunsAndVoiceActivityGoesFalse) {
  std::unique_ptr<DrivenSnowboy1b> node = Started();
  Cycle(*node, 0, -2);
  EXPECT_TRUE(Vad(data));
  for (ChainState state : {cantorix::LISTENING, cantorix::LISTENING_WITH_AEC, static_cast<ChainState>(7)}) {
    SetState(data, state);
    log->Clear();
    const std::string out = Cycle(*node, 1, 1, 45);
    EXPECT_EQ(1280u, out.size());  // audio still flows
    EXPECT_FALSE(Triggered(data));
    EXPECT_FALSE(Vad(data));
    EXPECT_EQ(0, log->Count(kDebug, kRefTriggered));
    EXPECT_EQ(0, node->HotwordDetected());
    EXPECT_EQ(0, node->GetDirection());
  }
  // Had the reference detector run while listening, its firings (f = 1)
  // 40 ms ago would reject this detection.
  SetState(data, cantorix::WAIT_TRIGGER_WITH_AEC);
  Cycle(*node, 1, 0, 45);
  EXPECT_TRUE(Triggered(data));
  EXPECT_EQ(1, node->HotwordDetected());
}

TEST_F(Snowboy1bRules, AutoDoaUpdateFollowsTheScoreAndRecordsNothing) {
  std::unique_ptr<DrivenSnowboy1b> node = Started();
  node->SetAutoDoaUpdate(true);
  Cycle(*node, -2, -2, 100);
  EXPECT_EQ(100, node->GetDirection());
  SetState(data, cantorix::LISTENING);
  Cycle(*node, -2, -2, -90);
  EXPECT_EQ(270, node->GetDirection());
  SetState(data, cantorix::WAIT_TRIGGER);
  Cycle(*node, 1, 0, 200);
  EXPECT_TRUE(Triggered(data));
  EXPECT_EQ(200, node->GetDirection());
  EXPECT_EQ(0, node->HotwordDetected());
  // The hidden acceptance moved the stamp: 700 ms later nothing is accepted
  // even with the update switched off again.
  node->SetAutoDoaUpdate(false);
  clock.AdvanceMs(660);
  Cycle(*node, 1, 0, 10);
  EXPECT_EQ(0, node->HotwordDetected());
  clock.AdvanceMs(800);
  Cycle(*node, 1, 0, 10);
  EXPECT_EQ(1, node->HotwordDetected());
}

TEST_F(Snowboy1bRules, StartRefusals) {
  struct Case {
    const char* what;
    int n;
    cantorix::StreamFormat input;
    std::string error;
    std::string sensitivity = "0.5";
  };
  cantorix::StreamFormat ten_ms = BeamformingOutputFormat(3);
  ten_ms.block_ms = 10;
  cantorix::StreamFormat rate = BeamformingOutputFormat(3);
  rate.sample_rate = 48000;
  cantorix::StreamFormat interleaved = BeamformingOutputFormat(3);
  interleaved.interleaved = true;
  const std::string channels_message =
      "Snowboy1bDoaKwsNode only accepts 3 channels data, the first channel is a mic channel, the second channel is "
      "reference channel, and the third channel is some qemo scores.";
  const std::vector<Case> cases = {
      {"multi-beam input", 5, BeamformingOutputFormat(9), channels_message},
      {"interleaved input", 5, interleaved, "Snowboy1bDoaKwsNode only accepts deinterleaved data."},
      {"10 ms input", 5, ten_ms, "Snowboy1bDoaKwsNode only accepts 8 ms blocks at 16000 Hz, the input has 10 ms at 16000 Hz."},
      {"48 kHz input", 5, rate, "Snowboy1bDoaKwsNode only accepts 8 ms blocks at 16000 Hz, the input has 8 ms at 48000 Hz."},
      {"no blocks per cycle", 0, BeamformingOutputFormat(3), "Snowboy1bDoaKwsNode cannot run cycles of 0 blocks."},
      {"negative cycle", -5, BeamformingOutputFormat(3), "Snowboy1bDoaKwsNode cannot run cycles of -5 blocks."},
      {"cycle that overflows", 3000000, BeamformingOutputFormat(3),
       "Snowboy1bDoaKwsNode cannot run cycles of 3000000 blocks."},
      // 1.5 GB of input per cycle: refused before the start allocates it.
      {"cycle no board could hold", 2000000, BeamformingOutputFormat(3),
       "Snowboy1bDoaKwsNode cannot run cycles of 2000000 blocks."},
      {"sensitivity below 0", 5, BeamformingOutputFormat(3),
       "Snowboy1bDoaKwsNode cannot set sensitivity \"-0.5\": every value must be a number from 0 to 1.", "-0.5"},
      {"sensitivity above 1 in a list", 5, BeamformingOutputFormat(3),
       "Snowboy1bDoaKwsNode cannot set sensitivity \"0.5, 1.5\": every value must be a number from 0 to 1.",
       "0.5, 1.5"},
      {"sensitivity that is no number", 5, BeamformingOutputFormat(3),
       "Snowboy1bDoaKwsNode cannot set sensitivity \"nan\": every value must be a number from 0 to 1.", "nan"},
      {"empty sensitivity", 5, BeamformingOutputFormat(3),
       "Snowboy1bDoaKwsNode cannot set sensitivity \"\": every value must be a number from 0 to 1.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainSharedData fresh;
    log->Clear();
    std::unique_ptr<DrivenSnowboy1b> node = Make(c.n, c.sensitivity);
    EXPECT_FALSE(node->StartWith(&fresh, c.input));
    EXPECT_TRUE(log->Has(cantorix_test::kError, c.error));
    std::lock_guard<std::mutex> lock(fresh.vad_mutex);
    EXPECT_FALSE(fresh.vad_node_present);
  }
}

// A stop keeps the pending detection and the direction; the next start
// registers the voice activity anew and begins a fresh cycle.
TEST_F(Snowboy1bRules, RestartKeepsThePendingDetection) {
  std::unique_ptr<DrivenSnowboy1b> node = Started();
  Cycle(*node, 1, 0, 75);
  node->Feed(cantorix_test::PlanarBlock({std::vector<std::int16_t>(128, 1), std::vector<std::int16_t>(128, 0),
                                         cantorix_test::ScoreChannel(0)}));  // a partial cycle
  EXPECT_TRUE(node->OnJoinThread());
  ChainSharedData restarted;
  ASSERT_TRUE(node->StartWith(&restarted, BeamformingOutputFormat(3)));
  {
    std::lock_guard<std::mutex> lock(restarted.vad_mutex);
    EXPECT_TRUE(restarted.vad_node_present);
  }
  EXPECT_EQ(75, node->GetDirection());
  EXPECT_EQ(1, node->HotwordDetected());
  EXPECT_EQ(1280u, Cycle(*node, -2, -2).size());  // five new blocks make one cycle
}

TEST_F(Snowboy1bRules, SecondVoiceActivityNodeFailsItsStart) {
  std::unique_ptr<DrivenSnowboy1b> first = Started();
  std::unique_ptr<DrivenSnowboy1b> second = Make();
  EXPECT_FALSE(second->StartWith(&data, BeamformingOutputFormat(3)));
  EXPECT_TRUE(log->Has(cantorix_test::kError, "More than one Vad node is created, which is not allowed."));
}

TEST_F(Snowboy1bRules, BlockOfTheWrongSizeIsDropped) {
  std::unique_ptr<DrivenSnowboy1b> node = Started();
  node->Feed(std::string(10 * 2 * 3, '\0'));  // a 10-frame block
  EXPECT_TRUE(log->Has(cantorix_test::kError, "Snowboy1bDoaKwsNode dropped a block of 60 bytes, expected 768."));
  // The cycle is unaffected: five good blocks still make one output block.
  EXPECT_EQ(1280u, Cycle(*node, 1, 0, 15).size());
  EXPECT_EQ(1, node->HotwordDetected());
}

TEST_F(Snowboy1bRules, ReferenceSensitivityHasOneValuePerModel) {
  struct Case {
    std::string application;
    std::string reference;
  };
  for (const Case& c : std::vector<Case>{{"0.5", "0.8"}, {"0.4,0.6", "0.8,0.8"}, {"0.1,0.2,0.3", "0.8,0.8,0.8"}}) {
    EXPECT_EQ(c.reference, cantorix::ReferenceSensitivity(c.application));
  }
}

TEST(BeamSelection, ChecksTheBeamAgainstTheInput) {
  LogCapture log;
  cantorix::BeamSelection beams(cantorix::MainLogger());
  // Before the first start: every beam the beamforming node can deliver,
  // up to CIRCULAR_4MIC_9BEAM's beam 8.
  EXPECT_TRUE(beams.SetBeamNum(6));
  EXPECT_TRUE(beams.SetBeamNum(7));
  EXPECT_TRUE(beams.SetBeamNum(8));
  EXPECT_FALSE(beams.SetBeamNum(9));
  EXPECT_FALSE(beams.SetBeamNum(-1));
  EXPECT_EQ(8, beams.Get());
  EXPECT_EQ(120, beams.Bearing());  // 480 modulo 360
  beams.CheckAtStart("SnowboyManKwsNode", 3);
  EXPECT_EQ(0, beams.Get());
  EXPECT_TRUE(log->Has(kWarn, "SnowboyManKwsNode: beam 8 lies beyond the input's beams, using beam 0."));
  EXPECT_FALSE(beams.SetBeamNum(1));
  EXPECT_TRUE(beams.SetBeamNum(0));
  log->Clear();
  beams.CheckAtStart("SnowboyManKwsNode", 12);
  EXPECT_FALSE(beams.SetBeamNum(10));
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Fail to set beam number, out of range. "));
  EXPECT_TRUE(beams.SetBeamNum(9));
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Now the output beam is [9]."));
  EXPECT_EQ(9, beams.Get());
  EXPECT_EQ(180, beams.Bearing());  // 540 modulo 360
  // A cycle re-checks the beam against its own input.
  EXPECT_EQ(9, beams.ForCycle(12));
  EXPECT_EQ(0, beams.ForCycle(11));
}

// One table of sensitivity texts for the node's start check and for our
// Snowboy library, whose reader takes C's decimal notation with an optional
// exponent (one leading '+' dropped; blanks, tabs and carriage returns
// around a value) for a number from 0 to 1. A text the library takes starts
// the node, and its detector then runs; any other text fails the start
// rather than leave a detector that refused its sensitivity and never fires.
TEST_F(Snowboy1bRules, SensitivityFormsAreThoseOfTheSnowboyLibrary) {
  struct Case {
    std::string text;
    bool accepted;
    int models = 1;
  };
  const std::vector<Case> cases = {
      {"0", true}, {"1", true}, {"0.5", true}, {".5", true}, {"1.", true}, {"+0.5", true}, {"+.5", true},
      {"5e-1", true}, {"5E-1", true}, {"1e0", true}, {"+1e0", true}, {"0.05e+1", true}, {"50e-2", true},
      {"-0", true}, {"-0.0", true},
      {"1.0000000000000000001", true},  // the nearest double is 1
      {" 0.5", true}, {"0.5\t", true}, {"\t\r 1e-1 \r", true},
      {"5e-1, .5", true, 2}, {"+0.5,\t1E0\r", true, 2},
      {"", false}, {" ", false}, {"nan", false}, {"NaN", false}, {"inf", false}, {"-inf", false},
      {"infinity", false}, {"1.0000001", false}, {"1.5", false}, {"-0.5", false}, {"-1e-9", false}, {"2e0", false},
      {"1e1000", false}, {"5e", false}, {"e5", false}, {"5e+", false}, {".", false}, {"+", false}, {"-", false},
      {"++0.5", false}, {"0x0.8", false}, {"0.5f", false}, {"1 0", false}, {"0,5", false}, {"0.5\n", false},
      {"\v0.5", false}, {"5e-1,1.5", false, 2}, {"0.5,0.5\n", false, 2},
  };
  const std::string resource = (dir.path() / "r.res").string();
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" for " + std::to_string(c.models) + " model(s)");
    EXPECT_EQ(c.accepted, cantorix::SensitivityListInRange(c.text));
    // The library: a refused sensitivity makes every run an error (-1); the
    // scripted model otherwise answers the first sample.
    std::string list = (dir.path() / "s.model").string();
    for (int k = 1; k < c.models; ++k) list += "," + (dir.path() / "s.model").string();
    snowboy::SnowboyApi detector(resource.c_str(), list.c_str());
    detector.SetSensitivity(c.text.c_str());
    std::vector<short> samples(640, 0);
    samples[0] = 1;
    EXPECT_EQ(c.accepted ? 1 : -1, detector.RunDetection(samples.data(), 640, false));
    ChainSharedData fresh;
    std::unique_ptr<DrivenSnowboy1b> node = Make(5, c.text, false, c.models);
    EXPECT_EQ(c.accepted, node->StartWith(&fresh, BeamformingOutputFormat(3)));
  }
}

// The ends of the range and blanks around a value are accepted.
TEST_F(Snowboy1bRules, SensitivitiesFromZeroToOneStart) {
  for (const std::string list : {"0", "1", "0.0, 1.0", " +0.25 ,1."}) {
    SCOPED_TRACE(list);
    const int models = list.find(',') == std::string::npos ? 1 : 2;
    ChainSharedData fresh;
    std::unique_ptr<DrivenSnowboy1b> node = Make(5, list, false, models);
    EXPECT_TRUE(node->StartWith(&fresh, BeamformingOutputFormat(3)));
  }
}

}  // namespace
