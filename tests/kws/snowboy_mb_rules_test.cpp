// SnowboyMbDoaKwsNode: the beam decision as a table of trigger windows, then
// the node driven block by block below a head in the beamforming node's
// multi-beam format (9 channels), with scripted Snowboy models (a cycle's
// result is its first sample: channel j for beam j's detector, channel 7 for
// the reference's), crafted score channels and a test clock.
#include <gtest/gtest.h>

#include <cantorix/snowboy_mb_doa_kws_node.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/beam_decision.h"
#include "chain_nodes/snowboy_mb_doa_kws_node_impl.h"
#include "driven_node.h"
#include "tests/chain/log_capture.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using cantorix::BeamDecision;
using cantorix::BeamTriggerList;
using cantorix::ChainSharedData;
using cantorix_test::BeamformingOutputFormat;
using cantorix_test::LogCapture;
using kws_test::TestClock;
using DrivenMb = kws_test::Driven<cantorix::SnowboyMbDoaKwsNodeImpl>;

// Log levels that the captured lines are checked against.
constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL;
constexpr int kWarn = log4cplus::WARN_LOG_LEVEL;
constexpr int kInfo = log4cplus::INFO_LOG_LEVEL;
// The fake-trigger warning and the ambiguity warning, counted or searched for in the log.
const char kFake[] = ">>>> Fake trigger. <<<<";
const char kAmbiguous[] = ">>>> Hotword is ambiguous. <<<<";

// One beam's entry in a trigger window: its score, the beam it fired on, and the hotword result
// stored for that beam.
struct Trigger {
  int score;
  int beam;
  int result;
};

TEST(BeamDecision, WindowTable) {
  // Converts milliseconds to the time unit that the window uses, 1000000 units per millisecond.
  constexpr std::int64_t kMs = 1000000;
  struct Case {
    const char* what;
    std::vector<Trigger> triggers;  // in insertion order
    std::int64_t reference_ms_before;  // -1: the reference did not fire
    bool fake;
    const char* position;
    int beam, direction;
    bool close, ambiguous;
    int index, output;
  };
  // The direction is the position × 60, for example 2.5 → 150 and 5.5 → 330. A halfway position
  // rounds up to the next beam, and 5.5 rounds to 6, which wraps to 0. Two beams that are not
  // neighbours are close when their scores differ by less than 100 (400 vs 301), and close leads
  // to output beam 6. A reference within 800 ms, or no trigger at all, makes the decision a fake.
  const std::vector<Case> cases = {
      {"one beam", {{300, 2, 1}}, -1, false, "2", 2, 120, false, false, 1, 2},
      {"one beam without a result", {{300, 4, 0}}, -1, false, "4", 4, 240, false, true, 0, 4},
      {"neighbours: halfway, rounded away from zero", {{400, 2, 1}, {350, 3, 1}}, -1, false, "2.5", 3, 150, false,
       false, 1, 3},
      {"neighbours, lower beam second", {{400, 1, 1}, {350, 0, 1}}, -1, false, "0.5", 1, 30, false, false, 1, 1},
      {"far apart and close in score", {{400, 1, 1}, {350, 4, 1}}, -1, false, "1", 1, 60, true, false, 1, 6},
      {"far apart, 99 apart is still close", {{400, 1, 1}, {301, 3, 1}}, -1, false, "1", 1, 60, true, false, 1, 6},
      {"far apart, 100 apart is not close", {{400, 1, 1}, {300, 3, 1}}, -1, false, "1", 1, 60, false, false, 1, 1},
      {"beams 5 and 0 wrap", {{400, 5, 1}, {350, 0, 1}}, -1, false, "5.5", 0, 330, false, false, 1, 0},
      {"beams 0 and 5 wrap", {{400, 0, 1}, {350, 5, 1}}, -1, false, "5.5", 0, 330, false, false, 1, 0},
      {"different hotwords: ambiguous, first beam's index", {{400, 2, 1}, {350, 3, 2}}, -1, false, "2.5", 3, 150,
       false, true, 1, 3},
      {"the same beam twice is one beam", {{400, 2, 1}, {380, 2, 1}}, -1, false, "2", 2, 120, false, false, 1, 2},
      {"the same beam twice, then another", {{400, 2, 1}, {380, 2, 1}, {300, 4, 1}}, -1, false, "2", 2, 120, false,
       false, 1, 2},
      {"equal scores keep insertion order", {{300, 4, 2}, {300, 1, 1}}, -1, false, "4", 4, 240, true, true, 2, 6},
      {"equal scores, other order", {{300, 1, 1}, {300, 4, 2}}, -1, false, "1", 1, 60, true, true, 1, 6},
      {"reference 100 ms before", {{300, 2, 1}}, 100, true, "", 0, 0, false, false, 0, 0},
      {"reference 800 ms before", {{300, 2, 1}}, 800, true, "", 0, 0, false, false, 0, 0},
      {"reference 900 ms before", {{300, 2, 1}}, 900, false, "2", 2, 120, false, false, 1, 2},
      {"nothing triggered", {}, -1, true, "", 0, 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BeamTriggerList triggers;
    // One result per beam 0 to 6, zero for every beam that has no trigger.
    std::array<int, 7> results{};
    for (const Trigger& t : c.triggers) {
      // The list is keyed by score, so the order of insertion only matters where two scores are
      // equal.
      triggers.emplace(t.score, t.beam);
      results[t.beam] = t.result;
    }
    // A fixed now. When the reference did not fire (-1), its stamp becomes now + 1 ms, but the
    // flag passed next to it is false.
    const std::int64_t now = 50000 * kMs;
    const BeamDecision d = cantorix::DecideBeam(
        cantorix::BeamWindow{triggers, results, c.reference_ms_before >= 0, now - c.reference_ms_before * kMs, now});
    EXPECT_EQ(c.fake, d.fake);
    // For a fake decision only the flag is checked; the other fields are not compared.
    if (c.fake) continue;
    EXPECT_EQ(c.position, d.PositionText());
    EXPECT_EQ(c.beam, d.beam);
    EXPECT_EQ(c.direction, d.direction);
    EXPECT_EQ(c.close, d.close);
    EXPECT_EQ(c.ambiguous, d.ambiguous);
    EXPECT_EQ(c.index, d.index);
    EXPECT_EQ(c.output, d.output_beam());
  }
}

// One cycle's worth of input: per beam 0..5 the scripted result and the
// level in the score channel (the same in every block unless `levels_per
// block` is set), and the reference's result.
struct CycleInput {
  // -2 means the detector does not fire. Level 0 is the default level for every beam.
  std::array<int, 6> results{{-2, -2, -2, -2, -2, -2}};
  std::array<int, 6> levels{};
  int reference = -2;
  // When set, it needs one entry per block of the cycle, because Cycle indexes it with the block
  // number.
  std::vector<std::array<int, 6>> levels_per_block;  // n entries when set

  // Returns *this so that calls can be chained, as in CycleInput().Beam(2, 1, 300).
  CycleInput& Beam(int beam, int result, int level) {
    results[beam] = result;
    levels[beam] = level;
    return *this;
  }
  CycleInput& Reference(int result) {
    reference = result;
    return *this;
  }
};

class SnowboyMbRules : public ::testing::Test {
 protected:
  SnowboyMbRules() {
    cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
    cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  }

  // Two scripted models, so results 1 and 2 are both hotwords.
  std::unique_ptr<DrivenMb> Make(int n = 1, bool agc = false, bool interleaved = false,
                                 const std::string& sensitivity = "0.5,0.5") {
    // The same model is listed twice, so there are two hotword models and two sensitivity values.
    const std::string model = (dir.path() / "s.model").string();
    // The clock's function makes every time the node reads come from the test clock.
    return std::unique_ptr<DrivenMb>(new DrivenMb((dir.path() / "r.res").string(), model + "," + model, sensitivity, n,
                                                  agc, interleaved, clock.Function()));
  }
  // With the default n = 1, a cycle is a single 8 ms block.
  std::unique_ptr<DrivenMb> Started(int n = 1) {
    std::unique_ptr<DrivenMb> node = Make(n);
    EXPECT_TRUE(node->StartWith(&data, BeamformingOutputFormat(9)));
    return node;
  }

  // Feeds one cycle of n blocks (the clock moves one cycle first); returns
  // the output block.
  std::string Cycle(DrivenMb& node, const CycleInput& in = CycleInput(), int n = 1) {
    // 8 ms per block; the clock moves before the blocks are fed.
    clock.AdvanceMs(8 * n);
    std::string out;
    for (int j = 0; j < n; ++j) {
      std::vector<std::vector<std::int16_t>> channels(8, std::vector<std::int16_t>(128));
      for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 128; ++i) channels[c][i] = kws_test::RampSample(c, j, i);
        // Channels 0 to 5 carry their beam's result, channel 7 the reference's, and channel 6
        // always gets -2. Only the first sample of the first block carries a result.
        if (j == 0) channels[c][0] = static_cast<std::int16_t>(c < 6 ? in.results[c] : c == 7 ? in.reference : -2);
      }
      // Per-block levels when they are set, otherwise the same levels in every block.
      const std::array<int, 6>& levels = in.levels_per_block.empty() ? in.levels : in.levels_per_block[j];
      // The score channel goes last, with one level for each of beams 0 to 5.
      channels.push_back(cantorix_test::ScoreChannel(0, std::vector<int>(levels.begin(), levels.end())));
      out = node.Feed(cantorix_test::PlanarBlock(channels));
    }
    return out;
  }
  // The channel an output block came from (by its ramp), -1 for none.
  static int ChannelOf(const std::string& block) {
    const std::vector<std::int16_t> s = kws_test::Samples(block);
    // Sample 0 may hold a scripted result, so sample 1 is the one matched against each channel's
    // ramp at block 0.
    if (s.size() < 2) return -1;
    for (int c = 0; c < 8; ++c) {
      if (s[1] == kws_test::RampSample(c, 0, 1)) return c;
    }
    return -1;
  }

  // Fake triggers and recorded decisions logged so far.
  int Decisions() {
    int n = 0;
    for (const cantorix_test::LogLine& l : log->Lines()) {
      // rfind with position 0 tests for a prefix, so every decided-beam line counts, whatever beam
      // it names.
      if (l.message == kFake || l.message.rfind(">>>> The decided trigger beam is ", 0) == 0) ++n;
    }
    return n;
  }
  // An exact match at any log level.
  bool Logged(const std::string& message) {
    for (const cantorix_test::LogLine& l : log->Lines()) {
      if (l.message == message) return true;
    }
    return false;
  }

  personal_fixture::TempDir dir{"kws-mb-rules"};
  ChainSharedData data;
  TestClock clock;
  LogCapture log;
};

// Defaults: one block per cycle, 80 ms post-confirm time: the decision comes
// in the eleventh quiet cycle after the trigger.
TEST_F(SnowboyMbRules, SingleTriggerIsDecidedElevenCyclesLater) {
  std::unique_ptr<DrivenMb> node = Started();
  EXPECT_EQ(cantorix::SNOWBOY_MB_DOA_KWS_NODE, node->Output().node_type);
  EXPECT_EQ(8, node->Output().block_ms);
  EXPECT_EQ(1, node->Output().channels);
  EXPECT_TRUE(log->Has(kInfo, "SnowboyMbDoaKwsNode thread started."));
  EXPECT_EQ(6, ChannelOf(Cycle(*node)));  // the whole-array beam before any decision

  // The trigger cycle itself still outputs the whole-array beam, and it raises the trigger.
  EXPECT_EQ(6, ChannelOf(Cycle(*node, CycleInput().Beam(2, 1, 300))));
  EXPECT_TRUE(kws_test::TakeTrigger(data));
  EXPECT_TRUE(log->Has(kDebug, "Beam 2 triggered, the max score is 300, avg score is 300, hotword is 1"));
  EXPECT_TRUE(log->Has(kDebug, "^^^ 1 triggers."));
  // 80 ms post-confirm / 8 ms cycles = 10 quiet cycles without a decision.
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(6, ChannelOf(Cycle(*node))) << k;
    EXPECT_EQ(0, node->HotwordDetected()) << k;
    EXPECT_EQ(0, kws_test::StateOf(data)) << k;
  }
  EXPECT_EQ(2, ChannelOf(Cycle(*node)));
  EXPECT_FALSE(kws_test::TakeTrigger(data));  // raised once, when the window opened
  EXPECT_TRUE(log->Has(kInfo, ">>>> The decided trigger beam is 2(2), dir: 120`. <<<<"));
  EXPECT_TRUE(log->Has(kInfo, "ChainState changed to 3"));
  EXPECT_EQ(0, log->Count(kWarn, kAmbiguous));
  EXPECT_EQ(3, kws_test::StateOf(data));
  // Beam 2 × 60 = 120.
  EXPECT_EQ(120, node->GetDirection());
  EXPECT_EQ(1, node->HotwordDetected());
  // Taking the hotword clears it, so a second call returns 0.
  EXPECT_EQ(0, node->HotwordDetected());
  // While listening no detector runs: the output stays on the decided beam.
  EXPECT_EQ(2, ChannelOf(Cycle(*node, CycleInput().Beam(4, 1, 300))));
  EXPECT_FALSE(kws_test::TakeTrigger(data));
}

// Windows through the node: how it is set up, what the beams and the
// reference do in which cycle, and what the decision leaves behind.
TEST_F(SnowboyMbRules, WindowTable) {
  struct Event {
    int cycle;
    // A beam of -1 means the event fires the reference instead of a beam.
    int beam;  // -1: the reference
    int result;
    int level;
  };
  struct Case {
    const char* what;
    bool aec_when_listening;
    bool auto_transfer;
    int advance_ms_before_cycle;  // extra time before cycle `advance_at`
    int advance_at;
    std::vector<Event> events;
    // The cycle of the decision, counted in quiet cycles after the last event's cycle.
    int decided_after_last_event;  // quiet cycles; -1: no decision line at all
    bool fake;
    int hotword, direction, state, output;
    std::vector<std::string> lines;  // DEBUG/INFO/WARN lines that must show
  };
  // "reference in the window": the reference fires in cycle 3 and the decision comes 8 quiet
  // cycles later, in cycle 11, so the reference does not restart the count. In the 900 ms case the
  // decision comes 800 + 8 + 11 × 8 = 896 ms of clock after the reference's cycle. A level of 0 or
  // below, or a result of 0, opens no window, so no decision appears in 40 cycles and the output
  // stays on 6.
  std::vector<Case> cases = {
      {"listening without echo cancellation", false, true, 0, 0, {{0, 2, 1, 300}}, 11, false, 1, 120, 2, 2, {}},
      {"auto transfer disabled: recorded, state kept", true, false, 0, 0, {{0, 2, 1, 300}}, 11, false, 1, 120, 0, 2,
       {}},
      {"two neighbours", true, true, 0, 0, {{0, 2, 1, 400}, {1, 3, 1, 350}}, 11, false, 1, 150, 3, 3,
       {">>>> The decided trigger beam is 3(2.5), dir: 150`. <<<<", "beam1: 2, beam2: 3"}},
      {"two in one cycle, wrapping", true, true, 0, 0, {{0, 5, 2, 500}, {0, 0, 2, 450}}, 11, false, 2, 330, 3, 0,
       {"^^^ 2 triggers.", ">>>> The decided trigger beam is 0(5.5), dir: 330`. <<<<"}},
      {"far apart and close: whole-array output", true, true, 0, 0, {{0, 1, 1, 400}, {0, 4, 1, 350}}, 11, false, 1,
       60, 3, 6, {}},
      {"ambiguous still stands", true, true, 0, 0, {{0, 2, 1, 400}, {0, 3, 2, 350}}, 11, false, 1, 150, 3, 3,
       {kAmbiguous}},
      {"level 0 is not a trigger", true, true, 0, 0, {{0, 2, 1, 0}}, -1, false, 0, 0, 0, 6, {}},
      {"negative level is not a trigger", true, true, 0, 0, {{0, 2, 1, -30}}, -1, false, 0, 0, 0, 6, {}},
      {"sound without hotword is not a trigger", true, true, 0, 0, {{0, 2, 0, 300}}, -1, false, 0, 0, 0, 6, {}},
      {"reference in the window", true, true, 0, 0, {{0, 2, 1, 300}, {3, -1, 1, 0}}, 8, true, 0, 0, 0, 6,
       {"Beam 6 triggered, the max score is 1, avg score is 1, hotword is 1", kFake}},
      {"reference 900 ms before the decision", true, true, 800, 1, {{0, -1, 1, 0}, {1, 2, 1, 300}}, 11, false, 1,
       120, 3, 2, {}},
      {"stale reference stamp: a new playback firing still rejects", true, true, 2000, 1,
       {{0, -1, 1, 0}, {1, -1, 1, 0}, {1, 2, 1, 300}}, 11, true, 0, 0, 0, 6, {kFake}},
  };
  // Beam 2 fires in each of cycles 0 to 29, and the decision still comes 11 cycles after the last
  // firing, so each firing restarts the wait.
  Case postponed{"a beam firing every cycle postpones the decision", true, true, 0, 0, {}, 11, false, 1, 120, 3, 2, {}};
  for (int k = 0; k < 30; ++k) postponed.events.push_back({k, 2, 1, 300});
  cases.push_back(postponed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainSharedData fresh;
    // A fresh node and shared data for each case, so no window or reference stamp carries over.
    std::unique_ptr<DrivenMb> node = Make();
    node->SetDoAecWhenListen(c.aec_when_listening);
    if (!c.auto_transfer) node->DisableAutoStateTransfer();
    ASSERT_TRUE(node->StartWith(&fresh, BeamformingOutputFormat(9)));
    log->Clear();
    // Every case has at least one event, so back() is safe to call here.
    const int last = c.events.back().cycle;
    std::string out;
    for (int k = 0; k <= last; ++k) {
      // The extra time goes in before that cycle's own 8 ms advance.
      if (k == c.advance_at) clock.AdvanceMs(c.advance_ms_before_cycle);
      CycleInput in;
      for (const Event& e : c.events) {
        if (e.cycle != k) continue;
        if (e.beam < 0) {
          in.Reference(e.result);
        } else {
          in.Beam(e.beam, e.result, e.level);
        }
      }
      Cycle(*node, in);
      // Neither a decision nor a fake may appear while the events are still being fed.
      ASSERT_EQ(0, Decisions()) << k;
    }
    // Up to 40 quiet cycles; the first one that logs a decision or a fake ends the loop, and its
    // number is checked.
    for (int k = 1; k <= 40; ++k) {
      out = Cycle(*node);
      if (Decisions() > 0) {
        EXPECT_EQ(c.decided_after_last_event, k);
        break;
      }
      // No decision line within 40 quiet cycles is expected only for cases marked -1.
      if (k == 40) {
        EXPECT_EQ(-1, c.decided_after_last_event);
      }
    }
    EXPECT_EQ(c.fake ? 1 : 0, log->Count(kWarn, kFake));
    EXPECT_EQ(c.hotword, node->HotwordDetected());
    EXPECT_EQ(c.direction, node->GetDirection());
    EXPECT_EQ(c.state, kws_test::StateOf(fresh));
    EXPECT_EQ(c.output, ChannelOf(out));
    // The state-change line appears exactly once when the state moved, and no "changed to 0" line
    // is expected otherwise.
    EXPECT_EQ(c.state != 0 ? 1 : 0, log->Count(kInfo, "ChainState changed to " + std::to_string(c.state)));
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line;
  }
}

// Over a cycle of five blocks the trigger weighs each beam's largest level;
// the mean (truncated) only shows in the log.
TEST_F(SnowboyMbRules, LevelsOfEveryBlockOfTheCycleCount) {
  std::unique_ptr<DrivenMb> node = Started(5);
  CycleInput in;
  // The levels given here are replaced by levels_per_block.
  in.Beam(1, 1, 0).Beam(3, 1, 0);
  // Beam 1's largest level is 90, and its mean is (90 - 20 + 0 + 5 - 80) / 5 = -1. Beam 3 never
  // rises above -5, so it is no trigger, which leaves one trigger.
  in.levels_per_block = {{{0, 90, 0, -10, 0, 0}},
                         {{0, -20, 0, -10, 0, 0}},
                         {{0, 0, 0, -10, 0, 0}},
                         {{0, 5, 0, -10, 0, 0}},
                         {{0, -80, 0, -5, 0, 0}}};
  Cycle(*node, in, 5);
  EXPECT_TRUE(log->Has(kDebug, "Beam 1 triggered, the max score is 90, avg score is -1, hotword is 1"));
  EXPECT_TRUE(log->Has(kDebug, "^^^ 1 triggers."));
  EXPECT_TRUE(kws_test::TakeTrigger(data));
  // 80 ms / 40 ms: decided in the third quiet cycle.
  Cycle(*node, CycleInput(), 5);
  Cycle(*node, CycleInput(), 5);
  EXPECT_EQ(0, node->HotwordDetected());
  // The decided beam, 1, becomes the output in the third quiet cycle.
  EXPECT_EQ(1, ChannelOf(Cycle(*node, CycleInput(), 5)));
  EXPECT_EQ(1, node->HotwordDetected());
  // Beam 1 × 60 = 60.
  EXPECT_EQ(60, node->GetDirection());
}

TEST_F(SnowboyMbRules, VoiceActivityFollowsTheBeamDetectorsOnly) {
  std::unique_ptr<DrivenMb> node = Started();
  // A result of 0 on the reference does not mark voice activity.
  Cycle(*node, CycleInput().Reference(0));
  EXPECT_FALSE(kws_test::VoiceActive(data));
  // A result of 0 on a beam marks voice activity even at level 0.
  Cycle(*node, CycleInput().Beam(4, 0, 0));
  EXPECT_TRUE(kws_test::VoiceActive(data));
  // A cycle without results clears the voice activity again.
  Cycle(*node);
  EXPECT_FALSE(kws_test::VoiceActive(data));
}

TEST_F(SnowboyMbRules, StartRefusals) {
  struct Case {
    const char* what;
    cantorix::StreamFormat input;
    std::string error;
    // Valid defaults, so each case breaks only the one thing it names.
    int n = 1;
    std::string sensitivity = "0.5,0.5";
  };
  cantorix::StreamFormat interleaved = BeamformingOutputFormat(9);
  interleaved.interleaved = true;
  cantorix::StreamFormat other_node = BeamformingOutputFormat(9);
  other_node.node_type = cantorix::FILE_COLLECTOR_NODE;
  const std::vector<Case> cases = {
      {"interleaved input", interleaved, "SnowboyMbDoaKwsNode only accepts deinterleaved data."},
      {"not the beamforming node", other_node, "SnowboyMbDoaKwsNode only accepts QemoAecBeamformingNode's data."},
      {"another array", BeamformingOutputFormat(10, cantorix_test::kLinear6Mic8Beam),
       "SnowboyMbDoaKwsNode only support CIRCULAR_6MIC_7BEAM for now."},
      {"single-beam output", BeamformingOutputFormat(3),
       "SnowboyMbDoaKwsNode only accepts the beamforming node's multi-beam output of 9 channels, the input has 3 "
       "channels."},
      // No blocks per cycle would divide the post-confirm time by zero.
      {"no blocks per cycle", BeamformingOutputFormat(9), "SnowboyMbDoaKwsNode cannot run cycles of 0 blocks.", 0},
      // A minute and a half of nine channels per cycle.
      {"cycle no board could hold", BeamformingOutputFormat(9), "SnowboyMbDoaKwsNode cannot run cycles of 12000 blocks.",
       12000},
      {"sensitivity below 0", BeamformingOutputFormat(9),
       "SnowboyMbDoaKwsNode cannot set sensitivity \"0.5,-0.5\": every value must be a number from 0 to 1.", 1,
       "0.5,-0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainSharedData fresh;
    log->Clear();
    std::unique_ptr<DrivenMb> node = Make(c.n, false, false, c.sensitivity);
    // Each case must be refused at start, and the matching error must be logged.
    EXPECT_FALSE(node->StartWith(&fresh, c.input));
    EXPECT_TRUE(log->Has(cantorix_test::kError, c.error));
    // Read under the shared data's mutex: a refused start must leave vad_node_present unset.
    std::lock_guard<std::mutex> lock(fresh.vad_mutex);
    EXPECT_FALSE(fresh.vad_node_present);
  }
}

}  // namespace
