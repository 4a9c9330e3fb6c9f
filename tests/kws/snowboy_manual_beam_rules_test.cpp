// SnowboyManKwsNode driven block by block below a head in the beamforming
// node's format, with scripted Snowboy models (a cycle's result is its first
// sample: the selected beam's channel for the beam detector, the second to
// last channel for the reference detector), gain control off and a test
// clock.
#include <gtest/gtest.h>

#include <cantorix/snowboy_manual_beam_kws_node.h>

#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/snowboy_manual_beam_kws_node_impl.h"
#include "driven_node.h"
#include "tests/chain/log_capture.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using cantorix::ChainSharedData;
using cantorix_test::BeamformingOutputFormat;
using cantorix_test::LogCapture;
using kws_test::TestClock;
using DrivenMan = kws_test::Driven<cantorix::SnowboyManKwsNodeImpl>;

// Log levels that the captured log lines are checked against with Has and Count.
constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL;
constexpr int kWarn = log4cplus::WARN_LOG_LEVEL;
constexpr int kInfo = log4cplus::INFO_LOG_LEVEL;
// Warning text the node logs when it rejects a detection as a fake trigger; the tests count its
// occurrences.
const char kFake[] = ">>>> Fake trigger. <<<<";

// Each test gets its own temporary directory holding one resource and one scripted model, plus
// shared chain data, a test clock and a log capture that the node writes into.
class SnowboyManRules : public ::testing::Test {
 protected:
  SnowboyManRules() {
    // Written in the constructor body, after `dir` exists, and before any node is made, because
    // Make hands these paths to the node.
    cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
    cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  }

  // Two scripted models, so results 1 and 2 are both hotwords.
  std::unique_ptr<DrivenMan> Make(int n = 5, bool kws = true, const std::string& sensitivity = "0.5,0.5") {
    // The same scripted model is listed twice, comma separated, so there are two models and two
    // sensitivity values.
    const std::string model = (dir.path() / "s.model").string();
    // The clock's function is passed in, so every time the node reads comes from the test clock
    // and moves only with AdvanceMs.
    return std::unique_ptr<DrivenMan>(new DrivenMan((dir.path() / "r.res").string(), model + "," + model, sensitivity,
                                                    n, false, kws, false, clock.Function()));
  }
  // Uses EXPECT rather than ASSERT, so a refused start is reported but the node is still returned
  // to the caller.
  std::unique_ptr<DrivenMan> Started(int channels = 9, int n = 5, bool kws = true) {
    std::unique_ptr<DrivenMan> node = Make(n, kws);
    EXPECT_TRUE(node->StartWith(&data, BeamformingOutputFormat(channels)));
    return node;
  }

  // One cycle of n blocks with `channels` input channels: result b on every
  // beam channel, f on the reference (first samples of the cycle). The
  // clock moves one cycle first. Returns the output block.
  std::string Cycle(DrivenMan& node, int b, int f, int channels = 9, int n = 5) {
    // Each block is 8 ms, so a cycle is 8 × n ms (n = 5 gives 40 ms). The clock moves before the
    // blocks, so the node sees the cycle's time already advanced.
    clock.AdvanceMs(8 * n);
    std::string out;
    for (int j = 0; j < n; ++j) {
      // channels - 1 audio channels of 128 samples each; the score channel is appended as the last
      // one afterwards. With 9 channels this gives audio channels 0 to 7, and channel 7 is the
      // reference.
      std::vector<std::vector<std::int16_t>> ch(channels - 1, std::vector<std::int16_t>(128));
      for (int c = 0; c < channels - 1; ++c) {
        // Every sample gets a ramp value that depends on channel, block and position, so ChannelOf
        // can tell which input channel an output block came from.
        for (int i = 0; i < 128; ++i) ch[c][i] = kws_test::RampSample(c, j, i);
        // Only the first sample of the first block carries the scripted result. The reference is
        // channel channels - 2; with 3 channels that is channel 1, and channel 0 is the only beam.
        if (j == 0) ch[c][0] = static_cast<std::int16_t>(c == channels - 2 ? f : b);
      }
      ch.push_back(cantorix_test::ScoreChannel(0));
      out = node.Feed(cantorix_test::PlanarBlock(ch));
      // The output appears only with the last block of a cycle, so every earlier Feed must return
      // an empty block.
      if (j + 1 < n) {
        EXPECT_TRUE(out.empty());
      }
    }
    return out;
  }
  // Compares sample 1, not sample 0, because sample 0 of block 0 is overwritten with a scripted
  // result. Returns -1 when the block has fewer than two samples or matches none of channels 0 to
  // 7.
  static int ChannelOf(const std::string& block) {
    const std::vector<std::int16_t> s = kws_test::Samples(block);
    for (int c = 0; c < 8 && s.size() > 1; ++c) {
      // The ramp is taken at block 0, so this expects the output block to begin with the cycle's
      // first block.
      if (s[1] == kws_test::RampSample(c, 0, 1)) return c;
    }
    return -1;
  }

  personal_fixture::TempDir dir{"kws-man-rules"};
  ChainSharedData data;
  TestClock clock;
  LogCapture log;
};

TEST_F(SnowboyManRules, NineChannelsOfferBeamsZeroToSix) {
  std::unique_ptr<DrivenMan> node = Started(9);
  EXPECT_EQ(cantorix::SNOWBOY_MAN_KWS_NODE, node->Output().node_type);
  EXPECT_EQ(40, node->Output().block_ms);
  EXPECT_TRUE(log->Has(kInfo, "SnowboyManKwsNode enabled KWS."));
  EXPECT_TRUE(log->Has(kInfo, "You can select beam number from 0 to 6. Now is beam [0]."));
  EXPECT_TRUE(log->Has(kInfo, "SnowboyManKwsNode thread started."));
  // A result of -2 everywhere fires nothing; the output comes from the default beam 0.
  EXPECT_EQ(0, ChannelOf(Cycle(*node, -2, -2)));
  // With 9 channels the beams are 0 to 6, so both 7 and -1 are refused, and the direction keeps
  // beam 0's value.
  EXPECT_FALSE(node->SetBeamNum(7));
  EXPECT_TRUE(log->Has(kInfo, "Fail to set beam number, out of range. "));
  EXPECT_FALSE(node->SetBeamNum(-1));
  EXPECT_EQ(0, node->GetDirection());
  EXPECT_TRUE(node->SetBeamNum(3));
  EXPECT_TRUE(log->Has(kInfo, "Now the output beam is [3]."));
  // Each beam step is 60 degrees: beam 3 gives 180.
  EXPECT_EQ(180, node->GetDirection());
  EXPECT_EQ(3, ChannelOf(Cycle(*node, -2, -2)));
  EXPECT_TRUE(node->SetBeamNum(6));
  EXPECT_EQ(0, node->GetDirection());  // 360 modulo 360
  EXPECT_EQ(6, ChannelOf(Cycle(*node, -2, -2)));
  node->OnJoinThread();
  EXPECT_TRUE(log->Has(kInfo, "SnowboyManKwsNode thread joined."));
}

TEST_F(SnowboyManRules, ThreeChannelsOfferOnlyBeamZeroWithTheReferenceOnChannelOne) {
  // With 3 channels, channel 0 is the beam, channel 1 the reference and channel 2 the scores.
  std::unique_ptr<DrivenMan> node = Started(3);
  EXPECT_TRUE(log->Has(kInfo, "You can only select beam 0, as you are using a single beam output, or the mic type "
                              "only has 1 beam."));
  EXPECT_FALSE(node->SetBeamNum(1));
  EXPECT_TRUE(node->SetBeamNum(0));
  // The reference (channel 1) fires with the beam: a fake trigger.
  EXPECT_EQ(0, ChannelOf(Cycle(*node, 1, 1, 3)));
  // The trigger is raised as soon as the detection opens its window, even though this detection is
  // later rejected.
  EXPECT_TRUE(kws_test::TakeTrigger(data));
  // Three quiet cycles let the window close (80 ms post-confirm / 40 ms cycles = 2, decided in the
  // third), which is when the fake is judged.
  for (int k = 0; k < 3; ++k) Cycle(*node, -2, -2, 3);
  EXPECT_EQ(1, log->Count(kWarn, kFake));
  EXPECT_EQ(0, node->HotwordDetected());
}

// The confirmation rule, one row per cycle from a fresh start (n = 5, 80 ms
// post-confirm: 80 / 40 = 2, confirmed in the third quiet cycle).
TEST_F(SnowboyManRules, ConfirmationTable) {
  // One cycle's input and what must hold after it. `b` and `f` are the scripted results on the
  // beam and the reference. `state` is 3 after confirmation with echo cancellation while
  // listening, 2 without it, and stays 0 when auto transfer is off.
  struct Row {
    int advance_ms;  // extra time before this cycle
    int b, f;
    bool trigger;
    int hotword;  // HotwordDetected after the cycle
    int state;
  };
  struct Case {
    const char* what;
    bool aec_when_listening;
    bool auto_transfer;
    std::vector<Row> rows;
    int fakes;
  };
  // In the first case, row 2 has result 0 on both detectors. It neither opens a window nor makes
  // the detection a fake, so it counts as a quiet cycle. In the "restart" case, the result 2 in
  // row 2 raises no second trigger, but the hotword becomes 2 and three more quiet cycles are
  // needed. In the 900 ms case, the reference's cycle ends at t, and the confirmation cycle ends
  // at t + 740 + 40 + 3 × 40 = t + 900.
  const std::vector<Case> cases = {
      {"confirmed in the third quiet cycle",
       true,
       true,
       {{0, 2, -2, true, 0, 0}, {0, -2, -2, false, 0, 0}, {0, 0, 0, false, 0, 0}, {0, -2, -2, false, 2, 3}},
       0},
      {"listening without echo cancellation",
       false,
       true,
       {{0, 1, -2, true, 0, 0}, {0, -2, -2, false, 0, 0}, {0, -2, -2, false, 0, 0}, {0, -2, -2, false, 1, 2}},
       0},
      {"auto transfer disabled: recorded, state kept",
       true,
       false,
       {{0, 1, -2, true, 0, 0}, {0, -2, -2, false, 0, 0}, {0, -2, -2, false, 0, 0}, {0, -2, -2, false, 1, 0}},
       0},
      {"a new detection restarts the window with its index",
       true,
       true,
       {{0, 1, -2, true, 0, 0},
        {0, -2, -2, false, 0, 0},
        {0, 2, -2, false, 0, 0},
        {0, -2, -2, false, 0, 0},
        {0, -2, -2, false, 0, 0},
        {0, -2, -2, false, 2, 3}},
       0},
      {"reference in the detection's cycle: fake",
       true,
       true,
       {{0, 1, 1, true, 0, 0}, {0, -2, -2, false, 0, 0}, {0, -2, -2, false, 0, 0}, {0, -2, -2, false, 0, 0}},
       1},
      {"reference 900 ms before the confirmation: stands",
       true,
       true,
       {{0, -2, 1, false, 0, 0},
        {740, 1, -2, true, 0, 0},
        {0, -2, -2, false, 0, 0},
        {0, -2, -2, false, 0, 0},
        {0, -2, -2, false, 1, 3}},
       0},
      {"stale reference stamp: a new playback firing still rejects",
       true,
       true,
       {{0, -2, 1, false, 0, 0},
        {3000, 1, 1, true, 0, 0},
        {0, -2, -2, false, 0, 0},
        {0, -2, -2, false, 0, 0},
        {0, -2, -2, false, 0, 0}},
       1},
  };
  // A fresh shared data and node for each case, so no window, stamp or state carries over from the
  // previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainSharedData fresh;
    std::unique_ptr<DrivenMan> node = Make();
    // These settings go in before the start.
    node->SetDoAecWhenListen(c.aec_when_listening);
    if (!c.auto_transfer) node->DisableAutoStateTransfer();
    ASSERT_TRUE(node->StartWith(&fresh, BeamformingOutputFormat(9)));
    // Cleared after the start, so only this case's own fake warnings are counted.
    log->Clear();
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      const Row& row = c.rows[r];
      // Extra time, added on top of the one-cycle advance that Cycle makes.
      clock.AdvanceMs(row.advance_ms);
      Cycle(*node, row.b, row.f);
      EXPECT_EQ(row.trigger, kws_test::TakeTrigger(fresh));
      EXPECT_EQ(row.hotword, node->HotwordDetected());
      EXPECT_EQ(row.state, kws_test::StateOf(fresh));
    }
    EXPECT_EQ(c.fakes, log->Count(kWarn, kFake));
  }
}

TEST_F(SnowboyManRules, DetectionOffRunsTheDetectorsButNeverTriggers) {
  // KWS disabled: the node still starts and selects beams.
  std::unique_ptr<DrivenMan> node = Started(9, 5, false);
  EXPECT_TRUE(log->Has(kInfo, "SnowboyManKwsNode disabled KWS."));
  ASSERT_TRUE(node->SetBeamNum(2));
  struct Step {
    int b, f;
    bool vad;
  };
  // Voice activity from either detector shows that both run.
  for (const Step& s : std::vector<Step>{{-2, -2, false}, {0, -2, true}, {-2, -2, false}, {-2, 0, true},
                                         {1, 1, true}, {1, -2, true}, {-2, -2, false}, {-2, -2, false},
                                         {-2, -2, false}}) {
    // The output stays on the selected beam 2 throughout.
    EXPECT_EQ(2, ChannelOf(Cycle(*node, s.b, s.f)));
    EXPECT_EQ(s.vad, kws_test::VoiceActive(data));
    EXPECT_FALSE(kws_test::TakeTrigger(data));
    EXPECT_EQ(0, node->HotwordDetected());
    EXPECT_EQ(0, kws_test::StateOf(data));
  }
  // The detection still reaches the debug log.
  EXPECT_TRUE(log->Has(kDebug, "Beam 2 triggered, hotword: 1"));
  EXPECT_EQ(0, log->Count(kWarn, kFake));
}

TEST_F(SnowboyManRules, WhileListeningNoDetectorRunsButAnOpenWindowDecides) {
  std::unique_ptr<DrivenMan> node = Started();
  // Opens a confirmation window before the application switches the chain to listening.
  Cycle(*node, 1, -2);
  EXPECT_TRUE(kws_test::TakeTrigger(data));
  kws_test::SetState(data, cantorix::LISTENING);
  Cycle(*node, 2, 1);  // heard by nobody
  // These two cycles, like the quiet one after them, count toward the window: after two cycles
  // nothing is confirmed yet, and the third one confirms.
  Cycle(*node, 2, 1);
  EXPECT_EQ(0, node->HotwordDetected());
  Cycle(*node, -2, -2);
  EXPECT_EQ(1, node->HotwordDetected());
  EXPECT_EQ(3, kws_test::StateOf(data));
  // Voice activity stays off while listening, since the scripted results are not read.
  EXPECT_FALSE(kws_test::VoiceActive(data));
}

// The beam chosen before the first start is checked by it; a narrower
// restart falls back to beam 0.
TEST_F(SnowboyManRules, BeamSelectedBeforeStartAndNarrowerRestart) {
  std::unique_ptr<DrivenMan> node = Make();
  // Before any start the range is not yet known, so 5 is accepted; a negative number is refused
  // even then. The direction is 5 × 60 = 300.
  EXPECT_TRUE(node->SetBeamNum(5));
  EXPECT_FALSE(node->SetBeamNum(-3));
  EXPECT_EQ(300, node->GetDirection());
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(9)));
  EXPECT_TRUE(log->Has(kInfo, "You can select beam number from 0 to 6. Now is beam [5]."));
  EXPECT_EQ(5, ChannelOf(Cycle(*node, -2, -2)));
  node->OnJoinThread();

  ChainSharedData narrower;
  log->Clear();
  // Restart with the same node on 3 channels, which offer only beam 0.
  ASSERT_TRUE(node->StartWith(&narrower, BeamformingOutputFormat(3)));
  EXPECT_TRUE(log->Has(kWarn, "SnowboyManKwsNode: beam 5 lies beyond the input's beams, using beam 0."));
  EXPECT_EQ(0, node->GetDirection());
  // One 40 ms cycle of five blocks, fed by hand: the beam carries the ramp, and the reference is
  // all -2 so nothing fires.
  clock.AdvanceMs(40);
  std::string out;
  for (int j = 0; j < 5; ++j) {
    std::vector<std::int16_t> beam(128), ref(128, -2);
    for (int i = 0; i < 128; ++i) beam[i] = kws_test::RampSample(0, j, i);
    beam[0] = -2;
    out = node->Feed(cantorix_test::PlanarBlock({beam, ref, cantorix_test::ScoreChannel(0)}));
  }
  // The output now comes from channel 0, the fallback beam.
  EXPECT_EQ(0, ChannelOf(out));
}

TEST_F(SnowboyManRules, StartRefusals) {
  cantorix::StreamFormat interleaved = BeamformingOutputFormat(9);
  interleaved.interleaved = true;
  struct Case {
    const char* what;
    cantorix::StreamFormat input;
    std::string error;
    // Defaults that are valid, so each case differs from a good start in the one thing it names.
    int n = 5;
    std::string sensitivity = "0.5,0.5";
  };
  const std::vector<Case> cases = {
      {"two channels", BeamformingOutputFormat(2),
       "SnowboyManKwsNode accepts 3 channels or more data. The second-to-last channel is reference channel, the last "
       "channel is some qemo scores."},
      {"interleaved", interleaved, "SnowboyManKwsNode only accepts deinterleaved data."},
      {"no blocks per cycle", BeamformingOutputFormat(9), "SnowboyManKwsNode cannot run cycles of 0 blocks.", 0},
      {"sensitivity above 1", BeamformingOutputFormat(9),
       "SnowboyManKwsNode cannot set sensitivity \"1.5,0.5\": every value must be a number from 0 to 1.", 5,
       "1.5,0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainSharedData fresh;
    log->Clear();
    std::unique_ptr<DrivenMan> node = Make(c.n, true, c.sensitivity);
    // Every case must be refused at start, with the matching error in the log.
    EXPECT_FALSE(node->StartWith(&fresh, c.input));
    EXPECT_TRUE(log->Has(cantorix_test::kError, c.error));
    // Read under the shared data's mutex: a refused start must leave vad_node_present unset.
    std::lock_guard<std::mutex> lock(fresh.vad_mutex);
    EXPECT_FALSE(fresh.vad_node_present);
  }
}

}  // namespace
