// Echo canceller configuration: derived quantities against their formulas
// (worked by hand from the definitions), block refusals, and sizing that
// matches the allocation exactly.
#include <gtest/gtest.h>

#include <cmath>

#include "af_arith.h"
#include "af_module.h"

namespace qemo_af_test {
namespace {

using qemo_test::Engine;

// Builds the shipped default block and reads its derived fields straight from the context; every
// expected value below is the block's defaults run through the configuration formulas, so changing
// a default in AfBlock moves several of these at once.
TEST(AfConfig, DerivedLengthsStepsAndConstants) {
  Engine e(af_image(AfBlock{}));
  ASSERT_TRUE(e.ok());
  const qemoug_context* ctx = e.ctx();
  const qemoug_af_filter_state* a = ctx->af_filter_ref1[0];
  const qemoug_af_ref_state* r = ctx->af_ref[0];
  ASSERT_NE(a, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ctx->af_filter_ref2[0], nullptr);  // one reference: no second filter
  EXPECT_EQ(a->tl, 26);                         // 200 ms
  EXPECT_EQ(a->ts, 14);                         // 100 ms
  EXPECT_EQ(a->f, 16);
  EXPECT_EQ(a->h, 8);
  EXPECT_EQ(a->l, 124);                         // 7750 Hz / 62.5
  EXPECT_EQ(a->m, 64);                          // 4000 Hz
  EXPECT_EQ(a->first, 1);                       // 100 Hz: bins(100) - 1 = 0, at least 1
  EXPECT_EQ(a->t, 262);
  EXPECT_EQ(a->sc_period, 12);
  EXPECT_EQ(a->sc_countdown, 6);
  EXPECT_EQ(a->band_peak_decay, 32745);
  EXPECT_EQ(a->smoothing, 16382);               // 16383 x 32767 / 32768
  // norm_decay is checked twice, once against the fixed-point log/exp formula with its 32767
  // factor and once as the literal 31936, so a change in either the helpers or the formula shows
  // up.
  EXPECT_EQ(a->norm_decay, __s16exp2_fast((__s16log2_fast(31947) * 32767 + 0x4000) >> 15));
  EXPECT_EQ(a->norm_decay, 31936);
  // Worked: 32767 x 31785 = 1041499095; adding 0x4000 and shifting by 15 gives 31784.
  EXPECT_EQ(a->mu, (32767 * 31785 + 0x4000) >> 15);  // 200 ms: g = 31785
  EXPECT_EQ(a->c, 16383);                        // coherence control starts at a half
  EXPECT_EQ(a->bin_threshold, (40 * 2047 + 0x4000) >> 15);
  EXPECT_EQ(r->activity_step, 32767 / 26);
  EXPECT_EQ(r->peak_counter, 26);
  EXPECT_EQ(r->history_short != nullptr, true);
}

// The step is fixed at 32767, so mu differs from g only by Q15 rounding. At 165 and 166 ms g is
// capped at 32767, and at 167 ms it is the first value below the cap.
TEST(AfConfig, LengthCorrectionCappedAtOne) {
  // g = 37682 - q(L) x 0.9 for the longest filter, at most 32767.
  const struct {
    int16_t ms;
    int32_t g;
  } cases[] = {{165, 32767}, {166, 32767}, {167, 32757}, {200, 31785}, {1000, 8193}};
  for (const auto& c : cases) {
    Engine e(af_image(AfBlock{}.set(af::kLongMs, c.ms).set(af::kStepQ15, 32767)));
    ASSERT_TRUE(e.ok()) << c.ms;
    EXPECT_EQ(e.ctx()->af_filter_ref1[0]->mu, (32767 * c.g + 0x4000) >> 15) << c.ms;
  }
}

// With the band edge at the upper edge there is a single band, so the reference keeps no short
// history and the filter is marked single_band.
TEST(AfConfig, SingleBandHasNoShortHistory) {
  Engine e(af_image(AfBlock{}.set(af::kBandEdgeHz, 7750)));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.ctx()->af_ref[0]->history_short, nullptr);
  EXPECT_EQ(e.ctx()->af_filter_ref1[0]->single_band, 1);
}

// Each rate has its own factor, and bin_threshold is the rounded Q15 product with the level
// threshold. At 16000: (1000 x 2047 + 16384) >> 15 = 62. The edges are lowered to 3000 and 2000 Hz
// so they stay under half of the 8000 Hz rate, which the refusal cases show is required.
TEST(AfConfig, PerRateThresholdFactor) {
  const struct {
    int16_t rate, factor;
  } cases[] = {{8000, 2896}, {16000, 2047}, {24000, 1671}, {32000, 1023}};
  for (const auto& c : cases) {
    const AfBlock b = AfBlock{}.set(af::kUpperHz, 3000).set(af::kBandEdgeHz, 2000).set(af::kLevelThreshold, 1000);
    Engine e(af_image(b, 1, 1, c.rate));
    ASSERT_TRUE(e.ok()) << c.rate;
    EXPECT_EQ(e.ctx()->af_filter_ref1[0]->bin_threshold, (1000 * c.factor + 0x4000) >> 15) << c.rate;
    EXPECT_EQ(e.ctx()->af_filter_ref1[0]->tl, 26) << c.rate;  // 8 ms frames at every rate
  }
}

TEST(AfConfig, BlocksTheCancellerCannotRunAreRefused) {
  const struct {
    const char* what;
    AfBlock block;
    bool accepted;
  } cases[] = {
      {"shipped start", AfBlock{}, true},
      {"mode 3", AfBlock{}.set(af::kMode, 3), false},
      {"mode -1", AfBlock{}.set(af::kMode, -1), false},
      {"lower edge negative", AfBlock{}.set(af::kLowerHz, -1), false},
      {"lower edge above band edge", AfBlock{}.set(af::kLowerHz, 4100), false},
      {"band edge above upper edge", AfBlock{}.set(af::kBandEdgeHz, 7800), false},
      {"upper edge beyond half the rate", AfBlock{}.set(af::kUpperHz, 8001).set(af::kBandEdgeHz, 8001), false},
      {"upper edge at half the rate", AfBlock{}.set(af::kUpperHz, 8000), true},
      {"long filter 0 ms", AfBlock{}.set(af::kLongMs, 0), false},
      {"long filter 1001 ms", AfBlock{}.set(af::kLongMs, 1001), false},
      {"long filter 1000 ms", AfBlock{}.set(af::kLongMs, 1000), true},
      {"short filter 0 ms with two bands", AfBlock{}.set(af::kShortMs, 0), false},
      {"short filter unused in one band", AfBlock{}.set(af::kBandEdgeHz, 7750).set(af::kShortMs, -5), true},
      {"negative step", AfBlock{}.set(af::kStepQ15, -1), false},
      {"negative step factor", AfBlock{}.set(af::kStepFactorQ15, -1), false},
  };
  for (const auto& c : cases) {
    Engine e(af_image(c.block));
    // Sizing succeeds for every case, so each refusal here comes from the initialisation pass
    // alone.
    EXPECT_EQ(e.size_status.code, QEMOUG_OK) << c.what;
    EXPECT_EQ(e.init_status.code, c.accepted ? QEMOUG_OK : QEMOUG_ERR_INIT) << c.what;
  }
  // A rate the engine has no frame for leaves the frame unsized; the sizing
  // pass still runs the canceller's initialisation, which must refuse
  // rather than divide by the missing frame length.
  for (int16_t rate : {16001, 63, 0, -16000}) {
    Engine e(af_image(AfBlock{}, 1, 1, rate));
    EXPECT_EQ(e.size_status.code, QEMOUG_OK) << rate;
    EXPECT_EQ(e.init_status.code, QEMOUG_ERR_INIT) << rate;
  }
  // A block cut to ten words must be refused instead of being read past its end.
  AfBlock short_block;
  short_block.w.resize(10);
  Engine e(af_image(short_block));
  EXPECT_EQ(e.init_status.code, QEMOUG_ERR_INIT) << "ten words";
}

// Bit 0 of each flags value becomes stereo_cascade on every first filter, and all three values
// build a second filter per reference.
TEST(AfConfig, TwoReferencesBuildSecondFiltersAndSizingMatchesAllocation) {
  // Engine allocates exactly what the sizing pass asked for: any state
  // touched past it shows under AddressSanitizer in the frames below.
  for (int16_t flags : {0x12, 0x13, 0x1F}) {
    Engine e(af_image(AfBlock{}.set(af::kFlags, flags), 2, 2));
    ASSERT_TRUE(e.ok()) << flags;
    const qemoug_context* ctx = e.ctx();
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(ctx->af_filter_ref2[i], nullptr);
      EXPECT_EQ(ctx->af_filter_ref1[i]->stereo_cascade, flags & 1);
    }
    std::vector<int16_t> mic(2 * 128), ref(2 * 128), out(128);
    uint32_t s = 1;
    for (int f = 0; f < 60; ++f) {
      // A linear congruential step whose 32-bit state is shifted right by 18 leaves 14 bits, so
      // every sample lies in 0..16383 and fits int16.
      for (auto& v : ref) v = static_cast<int16_t>((s = s * 1103515245 + 12345) >> 18);
      // The microphone is half the reference on each channel, so the echo is fully predictable
      // from the reference.
      for (size_t n = 0; n < mic.size(); ++n) mic[n] = static_cast<int16_t>(ref[n] / 2);
      qemoug_status st;
      qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data());
      ASSERT_EQ(st.code, QEMOUG_OK);
    }
  }
}

TEST(AfArith, MagnitudeAndSquareRootAgainstDouble) {
  // Both inputs at -32768 give a true magnitude above the int16 range, and the wrapped result is
  // -21629.
  EXPECT_EQ(qemo::magnitude_rounded_wrap16(-32768, -32768), -21629);  // the documented wrap
  for (int re = -32768; re < 32768; re += 997) {
    for (int im = -32768; im < 32768; im += 1009) {
      const double exact = std::hypot(re, im);
      const int32_t m = qemo::magnitude_rounded_wrap16(re, im);
      // Results above 30000 may wrap by design, so only smaller magnitudes are checked, within 6 %
      // plus 2.
      if (exact > 30000) continue;  // may wrap by design
      EXPECT_NEAR(m, exact, 0.06 * exact + 2) << re << " " << im;
    }
  }
  // Both ends of the Q15 range come out exact; the loop then checks each value from 1 to 32733
  // within 0.2 % plus 2.
  EXPECT_EQ(qemo::af_sqrt_q15(0), 0);
  EXPECT_EQ(qemo::af_sqrt_q15(32767), 32767);
  for (int v = 1; v <= 32733; ++v) {
    const double exact = std::sqrt(v / 32768.0) * 32768.0;
    ASSERT_NEAR(qemo::af_sqrt_q15(v), exact, 0.002 * exact + 2) << v;
  }
}

}  // namespace
}  // namespace qemo_af_test
