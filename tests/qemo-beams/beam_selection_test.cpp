// Beam selection: hold time, switching threshold and the rising condition,
// cross-fade length, look-back delay of audio and decision history, the
// reported beam while the initial beam is selected, accumulator saturation,
// refused blocks.
#include <gtest/gtest.h>

#include <vector>

#include "beam_levels.h"
#include "beam_selection.h"
#include "block_writers.h"
#include "level_block.h"
#include "module_harness.h"

namespace {

using qemo_test::ModuleHarness;

std::vector<int16_t> mux_block(int16_t fade_ms = 64, int16_t lookback_ms = 8, int16_t threshold_cdb = 300,
                               int16_t initial = 0, int16_t hold_ms = 8) {
  return qemo_images::mux_words({.crossfade_ms = fade_ms,
                                 .lookback_ms = lookback_ms,
                                 .threshold_cdb = threshold_cdb,
                                 .initial_beam = initial,
                                 .hold_ms = hold_ms});
}

struct Mux {
  ModuleHarness h{16000, 3, 3};
  explicit Mux(std::vector<int16_t> block) {
    h.set_block(qemo::BLID_BLI, bli_block());
    h.set_block(qemo::BLID_MUX, std::move(block));
  }
  int init() { return h.init({qemoug_bli_init, qemoug_mux_init}); }
  qemoug_mux_state& mx() { return *h.ctx().mux; }
  // Levels above background per output, then one decision.
  void decide(std::vector<int32_t> above, uint32_t mask = 7) {
    for (size_t i = 0; i < above.size(); ++i) {
      h.ctx().bli->out[i].background_cdb = -6000;
      h.ctx().bli->out[i].level_cdb = -6000 + above[i];
    }
    qemo::mux_ctrl(mx(), *h.ctx().bli, mask);
  }
  // One mixing frame with a constant value per output.
  std::vector<int16_t> mix(std::vector<int16_t> value) {
    std::vector<int16_t> in(3 * h.hop());
    for (int i = 0; i < 3; ++i) std::fill(in.begin() + i * h.hop(), in.begin() + (i + 1) * h.hop(), value[i]);
    qemo::mux_rt(mx(), in.data());
    return std::vector<int16_t>(mx().mixed, mx().mixed + h.hop());
  }
  int reported() { return qemo::mux_current_history(mx()) & 0xFF; }
  int mixed_beam() { return static_cast<int8_t>(qemo::mux_current_history(mx()) >> 8); }
};

TEST(BeamSelection, HeldLevelFollowsAFallAfterTheHoldTime) {
  struct Case {
    int16_t hold_ms;
    int frames_held;
  } cases[] = {{8, 1}, {0, 1}, {80, 10}, {160, 20}};
  for (const auto& c : cases) {
    Mux m(mux_block(64, 8, 300, 0, c.hold_ms));
    ASSERT_EQ(m.init(), 0);
    m.decide({0, 2000, 0});
    int held = 0;
    while (true) {
      m.decide({0, 500, 0});
      if (m.mx().out[1].held_cdb == 500) break;
      ASSERT_EQ(m.mx().out[1].held_cdb, 2000);
      ++held;
      ASSERT_LT(held, 100);
    }
    EXPECT_EQ(held, c.frames_held) << "hold " << c.hold_ms << " ms";
  }
}

TEST(BeamSelection, SwitchesOnlyToAClearlyLouderRisingBeam) {
  Mux m(mux_block(64, 8, 300, 0, 80));
  ASSERT_EQ(m.init(), 0);
  m.decide({1000, 1200, 0});  // 2 dB louder: below the 3 dB threshold
  EXPECT_EQ(m.mx().selected, 0);
  m.decide({0, 1200, 0});     // now 12 dB above beam 0, but not rising
  EXPECT_EQ(m.mx().selected, 0) << "a held, not rising level must not take over";
  EXPECT_EQ(m.mx().out[0].held_cdb, 1000);  // beam 0 still holds its peak
  m.decide({0, 1300, 0});     // rising and 3 dB above the held 1000
  EXPECT_EQ(m.mx().selected, 1);
  EXPECT_EQ(m.mx().out[1].target, 1);
  EXPECT_EQ(m.mx().out[0].target, 0);
  m.decide({0, 1300, 1590});  // 2.9 dB above: stays
  EXPECT_EQ(m.mx().selected, 1);
  m.decide({0, 1300, 1610});
  EXPECT_EQ(m.mx().selected, 2);
  // Inactive outputs take no part.
  m.decide({5000, 0, 0}, 0b110);
  EXPECT_EQ(m.mx().selected, 2);
}

TEST(BeamSelection, CrossFadeOfSixtyFourMillisecondsTakesAboutOneThousandFiftySevenSamples) {
  Mux m(mux_block(64, 8, 300, 0, 8));
  ASSERT_EQ(m.init(), 0);
  EXPECT_EQ(m.mx().gain_step_q15, 31);
  // The initial beam fades in from gain 0 on the first frame.
  const int16_t x = 16384;
  int reached = -1;
  for (int f = 0; f < 12 && reached < 0; ++f) {
    const auto out = m.mix({x, 0, 0});
    for (int n = 0; n < m.h.hop(); ++n) {
      if (out[n] >= ((x * (32767 - 31)) >> 15)) {
        reached = f * m.h.hop() + n;
        break;
      }
    }
  }
  EXPECT_NEAR(reached, 1057, 2);
  // Switching: the old beam fades out while the new one fades in; the sum of
  // the gains stays near one, so a signal common to both stays level.
  m.decide({0, 3000, 0});
  ASSERT_EQ(m.mx().selected, 1);
  for (int f = 0; f < 10; ++f) {
    for (int16_t v : m.mix({x, x, 0})) EXPECT_NEAR(v, x, 40);
  }
  EXPECT_EQ(m.mx().out[0].gain_q15, 0);
  EXPECT_GE(m.mx().out[1].gain_q15, 32767 - 31);
}

TEST(BeamSelection, LookBackDelaysTheMixedAudioAndTheHistory) {
  // With a look-back of F frames the mix reads audio F - 1 frames old, so a
  // decision taken now (from levels that lag the audio) applies to the audio
  // that caused it; the history word read now is the one written F - 1
  // frames ago.
  for (int lookback_ms : {8, 24}) {
    Mux m(mux_block(8, static_cast<int16_t>(lookback_ms), 300, 0, 8));
    ASSERT_EQ(m.init(), 0);
    const int delay = lookback_ms / 8 - 1;
    for (int f = 0; f < 9; ++f) {
      if (f == 5) m.decide({0, 3000, 0});  // switch to beam 1 at frame 5
      const auto out = m.mix({static_cast<int16_t>(1000 + f), static_cast<int16_t>(2000 + f), 0});
      const int src = f - delay;
      if (f >= 1 + delay && f < 5) {
        EXPECT_NEAR(out.back(), 1000 + src, 1) << lookback_ms << " ms, frame " << f;
      }
      if (f >= 6) {
        EXPECT_NEAR(out.back(), 2000 + src, 1) << lookback_ms << " ms, frame " << f;
      }
      if (src >= 0) {
        EXPECT_EQ(m.mixed_beam(), src >= 5 ? 1 : 0) << lookback_ms << " ms, frame " << f;
      }
    }
  }
}

TEST(BeamSelection, ReportsTheLoudestOtherBeamWhileTheInitialBeamIsSelected) {
  Mux m(mux_block(64, 8, 3000, 1, 8));
  ASSERT_EQ(m.init(), 0);
  m.decide({400, 100, 900});
  m.mix({0, 0, 0});
  EXPECT_EQ(m.mixed_beam(), 1);
  EXPECT_EQ(m.reported(), 2);
  m.decide({400, 100, 300});
  m.decide({400, 100, 300});
  m.mix({0, 0, 0});
  EXPECT_EQ(m.reported(), 0);
  m.decide({700, 100, 700});  // a tie goes to the lower output
  m.mix({0, 0, 0});
  EXPECT_EQ(m.reported(), 0);
  m.decide({0, 100, 4000});   // switched away from the initial beam
  m.mix({0, 0, 0});
  EXPECT_EQ(m.mixed_beam(), 2);
  EXPECT_EQ(m.reported(), 2);
}

TEST(BeamSelection, MixSaturatesInsteadOfWrapping) {
  Mux m(mux_block(64, 8, 300, 0, 8));
  ASSERT_EQ(m.init(), 0);
  for (int f = 0; f < 10; ++f) m.mix({30000, 30000, 0});  // beam 0 fully in
  m.decide({0, 3000, 0});
  // Mid-fade both gains are large: 30000 x (g0 + g1) would exceed 32767 if
  // the gains summed above one; in any case no sample may turn negative.
  for (int f = 0; f < 10; ++f) {
    for (int16_t v : m.mix({30000, 32767, 0})) ASSERT_GT(v, 0);
  }
  // Two full-scale beams held at full gain at once.
  m.mx().out[0].gain_q15 = m.mx().out[1].gain_q15 = 32767;
  m.mx().out[0].target = m.mx().out[1].target = 1;
  for (int16_t v : m.mix({32767, 32767, 0})) EXPECT_EQ(v, 32767);
  for (int16_t v : m.mix({-32768, -32768, 0})) EXPECT_EQ(v, -32768);
}

TEST(BeamSelection, BlocksThatWouldEmptyAFadeOrALookBackAreRefused) {
  struct Case {
    const char* what;
    std::vector<int16_t> block;
  } cases[] = {
      {"no cross-fade", mux_block(0)},
      {"negative cross-fade", mux_block(-8)},
      {"look-back under one frame", mux_block(64, 7)},
      {"initial beam beyond the outputs", mux_block(64, 8, 300, 3)},
      {"negative initial beam", mux_block(64, 8, 300, -1)},
      {"block cut short", {64, 8, 300, 0}},
  };
  for (const auto& c : cases) {
    Mux m(c.block);
    EXPECT_NE(m.init(), 0) << c.what;
  }
  Mux wrong_frame(mux_block());
  wrong_frame.h.set_block(qemo::BLID_SYSTEM, {0, 16000, 64, 3, 3, 0, 32767, 2048, 0, 2048, 0, 0});
  EXPECT_NE(wrong_frame.init(), 0) << "system frame length differs from the hop";
  Mux ok(mux_block());
  ASSERT_EQ(ok.init(), 0);
  EXPECT_EQ(ok.h.left_over(), 0);
}

}  // namespace
