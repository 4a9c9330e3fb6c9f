// The suppressor's configuration against the values its definition gives:
// band layouts at every rate, applied block words, time constants, the
// millibel arithmetic against double precision, init refusals and modes.
#include <gtest/gtest.h>

#include <cmath>

#include "ns2_arith.h"
#include "image_builder.h"
#include "ns2_fixture.h"
#include "param_image.h"

namespace {

using ns2_test::Ns2Unit;
using ns2_test::shipped_words;
using ns2_test::with;

// One expected band layout per sample rate: K is the bin count up to half the rate, and each run
// is a band width in bins with how many bands have it. At 16000 Hz the runs cover 32·1 + 16·2 +
// 16·4 + 16·8 = 256 bins in 32 + 16 + 16 + 16 = 80 bands, so the runs always add up to exactly K
// bins and `bands` bands.
struct LayoutCase {
  int rate, K, bands;
  std::vector<std::pair<int, int>> runs;  // (width, count)
};

TEST(Ns2Layout, BandsWidenAtEveryRate) {
  const LayoutCase cases[] = {
      {8000, 128, 64, {{1, 32}, {2, 16}, {4, 16}}},
      {16000, 256, 80, {{1, 32}, {2, 16}, {4, 16}, {8, 16}}},
      {24000, 384, 88, {{1, 32}, {2, 16}, {4, 16}, {8, 16}, {16, 8}}},
      {32000, 512, 96, {{1, 32}, {2, 16}, {4, 16}, {8, 16}, {16, 16}}},
  };
  for (const auto& c : cases) {
    qemo::Ns2Layout lay{};
    // Bins are 31.25 Hz wide at every rate (rate / 2K), so half the rate is bin K and 4000 Hz is
    // bin 128. The layout is built with 32 single-bin bands first, then the widths double in runs.
    const int upper = qemo::ns2_bins_of(c.rate / 2, c.K, c.rate), split = qemo::ns2_bins_of(2000, c.K, c.rate);
    qemo::ns2_band_layout(32, c.K, qemo::ns2_bins_of(4000, c.K, c.rate), upper, split, &lay);
    EXPECT_EQ(lay.bands, c.bands) << c.rate;
    for (size_t r = 0; r < c.runs.size(); ++r) {
      EXPECT_EQ(lay.runs[r][0], c.runs[r].first) << c.rate << " run " << r;
      EXPECT_EQ(lay.runs[r][1], c.runs[r].second) << c.rate << " run " << r;
    }
    // The run list ends with an entry of width 0 right after the last expected run.
    EXPECT_EQ(lay.runs[c.runs.size()][0], 0);
    EXPECT_EQ(lay.upper_edge, c.K);
    EXPECT_EQ(lay.bands_upper, c.bands);
    // 2000 Hz is bin 64 at every rate (31.25 Hz bins): 32 single and 16 double bins.
    EXPECT_EQ(lay.split_edge, 64);
    EXPECT_EQ(lay.bands_split, 48);
  }
}

TEST(Ns2Layout, InstanceEdgesCountsAndAppliedWords) {
  Ns2Unit u(shipped_words());
  ASSERT_EQ(u.init_result, 0);
  const qemoug_ns2_state& s = *u.st();
  EXPECT_EQ(s.K, 256);
  EXPECT_EQ(s.window_ms, 32);
  EXPECT_EQ(s.frame_ms, 8);
  EXPECT_EQ(s.U, 256);     // system word 10 = 0 is the full band
  EXPECT_EQ(s.E, 64);
  // 64 channels plus the 80 - 48 = 32 bands that lie above the 2000 Hz split.
  EXPECT_EQ(s.CH, 64 + 80 - 48);
  EXPECT_EQ(s.B4, 64);     // bins up to 128 (4000 Hz)
  EXPECT_EQ(s.low_bin, 3); // 100 Hz
  EXPECT_EQ(s.knee1, -3000 - 1204);  // 2K = 512
  EXPECT_EQ(s.knee2, -6000 - 1204);
  EXPECT_EQ(s.curve1[10], -1200);
  EXPECT_EQ(s.curve2[70], -4204);
  EXPECT_EQ(s.curve3[79], -1800);
  // A Q15 product rounded to nearest: adding 0x4000 before the 15-bit shift rounds halves up.
  EXPECT_EQ(s.cn_scale, (2047 * 23169 + 0x4000) >> 15);
  // Integer division at each step: 1500 / 8 = 187, 187 / 4 = 46, plus 2 gives 48.
  EXPECT_EQ(s.subwin_len, 1500 / 8 / 4 + 2);
  // The sensitivity offset: lin2mb(v + 4095) + 1806 at the ramp's start,
  // in double precision about 20 log10((3891 + 4095) / 32768) dB + 18.06 dB.
  const double s2_first = 2000 * std::log10((3891 + 4095) / 32768.0) + 1806;
  // 6 mB allows for the fixed-point error of lin2mb against the double-precision value.
  EXPECT_NEAR(s.s2[0], s2_first, 6);

  // An upper edge inside a band ends that band; a low edge of 0 still
  // leaves bin 0 out.
  Ns2Unit v(with(shipped_words(), {{ns2::kUpperEdgeHz, 4100}, {ns2::kLowEdgeHz, 0}}));
  EXPECT_EQ(v.st()->U, 136);  // 4100 Hz is bin 131, in the band 129..136
  EXPECT_EQ(v.st()->low_bin, 1);
}

// Each case changes one word; init must still succeed, and the state holds the value pulled back
// into range.
TEST(Ns2Layout, OutOfRangeWordsAreClamped) {
  struct Case {
    int word, value;
    std::function<bool(const qemoug_ns2_state&)> check;
    const char* what;
  };
  const Case cases[] = {
      {ns2::kMode, 3, [](const qemoug_ns2_state& s) { return s.mode == 2; }, "mode 3 is bypass"},
      {ns2::kLowEdgeHz, 700, [](const qemoug_ns2_state& s) { return s.low_edge_hz == 500 && s.low_bin == 16; }, "low edge 700 is 500 Hz"},
      {ns2::kSpreadDb, 5, [](const qemoug_ns2_state& s) { return s.spread_mb == 600; }, "spread 5 is 600 mB"},
      {ns2::kSpreadDb, 43, [](const qemoug_ns2_state& s) { return s.spread_mb == 4200; }, "spread 43 is 4200 mB"},
      {ns2::kTransient, 2, [](const qemoug_ns2_state& s) { return !s.transient_on && s.history_len == 5; }, "transient 2 is off"},
      {ns2::kLookAhead, 9, [](const qemoug_ns2_state& s) { return s.K3 == 6 && s.median_len == 13; }, "look-ahead at most 6"},
      {ns2::kLookAhead, -1, [](const qemoug_ns2_state& s) { return s.K3 == 0 && s.median_len == 1; }, "negative look-ahead"},
      {ns2::kFloor1Db, 3, [](const qemoug_ns2_state& s) { return s.floor1_mb == 0; }, "floor 1 above 0"},
      {ns2::kFloor1Db, -70, [](const qemoug_ns2_state& s) { return s.floor1_mb == -6000; }, "floor 1 below -60"},
      {ns2::kFloorDb, -90, [](const qemoug_ns2_state& s) { return s.floor_mb == -8000; }, "floor below -80"},
      {ns2::kComfort, 3, [](const qemoug_ns2_state& s) { return s.comfort_mode == 0; }, "comfort above 2"},
      {ns2::kLongWindowMs, 100, [](const qemoug_ns2_state& s) { return s.long_window_ms == 2000; }, "long window below 2000"},
      {ns2::kSlope1Q15, 100, [](const qemoug_ns2_state& s) { return s.slope1 == 8191; }, "slope at least 8191"},
  };
  // A clamped word must never make init fail.
  for (const auto& c : cases) {
    Ns2Unit u(with(shipped_words(), {{c.word, c.value}}));
    ASSERT_EQ(u.init_result, 0) << c.what;
    EXPECT_TRUE(c.check(*u.st())) << c.what;
  }
}

// The constants are given per millisecond and raised to the power of the 8 ms frame, so the
// expected values hold only for a frame of 8.
TEST(Ns2Layout, TimeConstantsOfTheEightMillisecondFrame) {
  qemo::Ns2Constants c{};
  qemo::ns2_time_constants(8, &c);
  EXPECT_EQ(c.flux_smooth, 16375);
  EXPECT_EQ(c.ratio_slow, 4919);
  EXPECT_EQ(c.ratio_fast, 7378);
  EXPECT_EQ(c.floor_fall, 31928);
  EXPECT_EQ(c.floor_rise, 32);
  EXPECT_EQ(c.rise_smooth, 28369);
  EXPECT_EQ(c.rise_long, 16770);  // the formula's value
  EXPECT_EQ(c.rise_long_in, 504);
  EXPECT_EQ(c.rise_hold, 3);
  EXPECT_EQ(c.speech_track, 4851);
  EXPECT_EQ(c.speech_decay, 271);
  EXPECT_EQ(c.speech_hold, 62);
  EXPECT_EQ(c.startup_frames, 26);
  // The products against double precision: 32767 (b / 65536)^8 and a^8.
  EXPECT_NEAR(c.floor_fall, 32767 * std::pow(65324 / 65536.0, 8), 3);
  EXPECT_NEAR(c.speech_track, 32767 - 32768 * std::pow(32118 / 32768.0, 8), 3);
  Ns2Unit u(shipped_words());
  // The remaining constants come from an instance built on the shipped words, not from the frame
  // length alone.
  EXPECT_EQ(qemo::ns2_constants(u.st()).isolation_reach, 9);
  EXPECT_EQ(u.st()->c_mb, lin2mb(1632));
  EXPECT_EQ(u.st()->c_start_mb, lin2mb(6528));
  EXPECT_EQ(u.st()->a_mb, lin2mb(32767 - 1632));
  // Gain smoothing from a smoothing word of 0.5: rise 819 and fall 4587 per millisecond.
  const double rho = 1 - std::pow(1 - 819 / 32768.0, 8), phi = 1 - std::pow(1 - 4587 / 32768.0, 8);
  EXPECT_NEAR(u.st()->rho_mb, 2000 * std::log10(rho), 8);
  EXPECT_NEAR(u.st()->phi_rest_mb, 2000 * std::log10(1 - phi), 8);
}

// Millibels are hundredths of a dB, so an amplitude x against full scale 32768 is 2000 log10(x /
// 32768) mB.
TEST(Ns2Millibel, ConversionsAgreeWithDoublePrecision) {
  for (int x = 40; x <= 32767; x += 37) {
    EXPECT_NEAR(lin2mb(x), 2000 * std::log10(x / 32768.0), 2) << x;
  }
  // Zero has no logarithm and is floored at -16000 mB.
  EXPECT_EQ(lin2mb(0), -16000);
  // Negative inputs are taken by magnitude, and -32768 saturates to the same value as 32767.
  EXPECT_EQ(lin2mb(-32768), lin2mb(32767));
  EXPECT_EQ(lin2mb(1), std::max(-16000, static_cast<int>(lin2mb(1))));
  // Below about -60 dB the Q15 result is a few units: one unit of rounding.
  for (int m = -9000; m <= 0; m += 13) {
    const double expected = 32768 * std::pow(10.0, m / 2000.0);
    // Either one unit of rounding or a relative error of 2 mB (about 0.23 %), whichever is larger.
    const double tolerance = std::max(1.5, expected * (std::pow(10.0, 2 / 2000.0) - 1));
    EXPECT_NEAR(mb2lin(m), expected, tolerance) << m;
  }
  // mb2lin clamps its input to -16000..0 mB, so values outside give the result of the nearest end.
  EXPECT_EQ(mb2lin(500), mb2lin(0));
  EXPECT_EQ(mb2lin(-20000), mb2lin(-16000));
  for (int a = -8000; a <= 0; a += 197) {
    for (int b = -8000; b <= 0; b += 211) {
      // Pairs more than 75 dB apart are skipped, since the smaller one then adds nothing
      // measurable.
      if (std::abs(a - b) > 7500) continue;
      const double sum = 2000 * std::log10(std::pow(10.0, a / 2000.0) + std::pow(10.0, b / 2000.0));
      // The fifth-order polynomial of the sum is good to about 3 mB.
      EXPECT_NEAR(mb_add(a, b), sum, 4) << a << " " << b;
    }
  }
  // Two equal powers add 3.01 dB: -1000 + 301 · 2 = -398 mB.
  EXPECT_EQ(mb_add(-1000, -1000), -398);
  // 89 dB apart, the smaller term adds well under one millibel, so the sum stays at the larger
  // one.
  EXPECT_EQ(mb_add(-100, -9000), -100);
}

TEST(Ns2Millibel, SquareRootsAndSums) {
  for (int x = 100; x < 32767; x += 7) {
    // Q15 in and out: sqrt(x / 32768) · 32768 = sqrt(32768 x); the tolerance is 0.1 % or one unit.
    EXPECT_NEAR(ns_sqrt(x), std::sqrt(x / 32768.0) * 32768, std::max(1.0, 0.001 * std::sqrt(x * 32768.0))) << x;
  }
  EXPECT_EQ(ns_sqrt(0), 0);
  // A negative input has no root and gives 0.
  EXPECT_EQ(ns_sqrt(-5), 0);
  EXPECT_EQ(ns_sqrt(32767), 32767);
  // The long form takes a Q31 value and returns Q15, so the largest input gives full scale 32767.
  EXPECT_EQ(ns_sqrt_lfix(INT32_MAX), 32767);
  EXPECT_EQ(ns_sqrt_lfix(0), 0);
  // x grows about threefold each pass, so the loop sweeps magnitudes from 2^20 up to just below
  // 2^31 in a few steps.
  for (int64_t x = 1 << 20; x < INT32_MAX; x = x * 3 + 12345) {
    EXPECT_NEAR(ns_sqrt_lfix(static_cast<int32_t>(x)), std::sqrt(x / 2147483648.0) * 32768, 0.002 * 32768 * std::sqrt(x / 2147483648.0) + 1) << x;
  }
  const int16_t v[] = {3, -7, 12, 5};
  EXPECT_EQ(ns_max(v, 4), 12);
  EXPECT_EQ(ns_sum(v, 4), 13);
  EXPECT_EQ(ns_sum(v, 0), 0);
  // An empty or negative count sums to 0 and does not read the array.
  EXPECT_EQ(ns_sum(v, -1), 0);
}

TEST(Ns2Random, GeneratorStartsAt13849AndResets) {
  Ns2Unit u(shipped_words());
  EXPECT_EQ(qemo::random_fix(u.st()), 13849);
  // x1 = 907633515; x2 = x1 * 196314165 + 907633515 mod 2^32.
  const uint32_t x2 = 907633515u * 196314165u + 907633515u;
  // The output is the upper 16 bits of the 32-bit state, read as signed.
  EXPECT_EQ(qemo::random_fix(u.st()), static_cast<int16_t>(static_cast<int32_t>(x2) >> 16));
  // The reset returns 0 and puts the state back at its seed, so the sequence repeats from the
  // first value.
  EXPECT_EQ(random_fix_reset(u.st()), 0);
  EXPECT_EQ(qemo::random_fix(u.st()), 13849);
}

TEST(Ns2Init, BlocksThatWouldBreakTheEstimatorAreRefused) {
  struct Case {
    std::vector<int16_t> words;
    const char* what;
  };
  std::vector<int16_t> short_block = shipped_words();
  // One word short of the 31 that a block holds.
  short_block.pop_back();
  const Case refused[] = {
      {short_block, "30 words"},
      {with(shipped_words(), {{ns2::kWindowMs, 7}}), "window below one frame"},
      {with(shipped_words(), {{ns2::kWindowMs, 0}}), "no window"},
      {with(shipped_words(), {{ns2::kShortWindowMs, -1}}), "negative short window"},
      {with(shipped_words(), {{ns2::kSmoothingQ15, -1}}), "negative smoothing"},
      {with(shipped_words(), {{ns2::kSmoothingQ15, 28379}}), "smoothing beyond 16 bits"},
  };
  // -1 is the refusal code for every bad block.
  for (const auto& c : refused) EXPECT_EQ(Ns2Unit(c.words).init_result, -1) << c.what;
  const Case accepted[] = {
      {with(shipped_words(), {{ns2::kWindowMs, 8}}), "window of one frame"},
      {with(shipped_words(), {{ns2::kSmoothingQ15, 28378}}), "largest smoothing"},
      {with(shipped_words(), {{ns2::kSmoothingQ15, 0}}), "no smoothing"},
      {with(shipped_words(), {{ns2::kShortWindowMs, 0}}), "rise detector off"},
  };
  for (const auto& c : accepted) {
    Ns2Unit u(c.words);
    ASSERT_EQ(u.init_result, 0) << c.what;
    // Sizing counted exactly what the allocation took.
    EXPECT_EQ(u.h.left_over(), 0) << c.what;
    // A few frames show that the accepted block runs without failing the harness.
    u.run(40, 300.0);  // and the frames run on it
  }
}

TEST(Ns2Init, OnlyBeamsWithABlockGetAnInstance) {
  qemo_test::ModuleHarness h(16000, 2, 2);
  // Blocks for beam ids 1 and 2 only, so beam 0 has no block and id 2 lies past the beams the
  // harness sets up.
  h.set_block(qemo::BLID_NS2_0 + 1, shipped_words());
  h.set_block(qemo::BLID_NS2_0 + 2, shipped_words());  // no beam 2
  ASSERT_EQ(h.init({qemoug_ns2_init}), 0);
  EXPECT_EQ(h.ctx().ns2[0], nullptr);
  EXPECT_NE(h.ctx().ns2[1], nullptr);
  EXPECT_EQ(h.ctx().ns2[2], nullptr);
  // Each instance also gets its two shared buffers.
  EXPECT_NE(h.ctx().ns2_shared_a[1], nullptr);
  EXPECT_NE(h.ctx().ns2_shared_b[1], nullptr);
}

TEST(Ns2Modes, BypassTouchesNothingEstimateOnlyPassesTheInput) {
  Ns2Unit bypass(with(shipped_words(), {{ns2::kMode, 2}}));
  bypass.fill(500.0);
  const std::vector<int16_t> before = bypass.spec;
  // A nonzero exponent shows that bypass passes the input exponent through unchanged.
  bypass.exp = 3;
  int16_t out_exp = 0;
  std::vector<int16_t> out(before.size());
  EXPECT_EQ(qemoug_ns2_process_frame(&bypass.h.ctx(), bypass.st(), bypass.spec.data(), &bypass.exp, out.data(), &out_exp, 0), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 256, out.begin()));
  EXPECT_EQ(out_exp, 3);
  // Bypass does not count the frame, so the frame counter stays at 0.
  EXPECT_EQ(bypass.st()->frames, 0);
  EXPECT_EQ(qemoug_ns2_get_vad(bypass.st()), 32767);
  // No noise estimate exists in bypass, so the level query returns -1.
  EXPECT_EQ(qemoug_ns2_get_noise_level_mb(bypass.st(), out.data(), 0, 3), -1);

  Ns2Unit est(with(shipped_words(), {{ns2::kMode, 1}}));
  bool vad_changed = false;
  for (int i = 0; i < 100; ++i) {
    // The level jumps from 100 to 3000 at frame 60, so the voice activity must leave its 32767
    // start value while the spectrum stays untouched.
    est.fill(i < 60 ? 100.0 : 3000.0);
    const std::vector<int16_t> in = est.spec;
    ASSERT_EQ(est.frame(), 0);
    ASSERT_TRUE(std::equal(in.begin(), in.begin() + 256, est.spec.begin())) << "frame " << i;
    vad_changed |= qemoug_ns2_get_vad(est.st()) != 32767;
  }
  EXPECT_TRUE(vad_changed);
  // After 100 frames the noise estimate in bin 20 has moved above the -16000 mB floor.
  EXPECT_GT(est.noise_mb(20), -16000);
}

TEST(Ns2Modes, NullArgumentsAreRefused) {
  Ns2Unit u(shipped_words());
  auto& c = u.h.ctx();
  int16_t* s = u.spec.data();
  EXPECT_EQ(qemoug_ns2_process_frame(nullptr, u.st(), s, &u.exp, s, &u.exp, 0), -1);
  EXPECT_EQ(qemoug_ns2_process_frame(&c, nullptr, s, &u.exp, s, &u.exp, 0), -1);
  EXPECT_EQ(qemoug_ns2_process_frame(&c, u.st(), nullptr, &u.exp, s, &u.exp, 0), -1);
  EXPECT_EQ(qemoug_ns2_process_frame(&c, u.st(), s, nullptr, s, &u.exp, 0), -1);
  EXPECT_EQ(qemoug_ns2_process_frame(&c, u.st(), s, &u.exp, nullptr, &u.exp, 0), -1);
  EXPECT_EQ(qemoug_ns2_process_frame(&c, u.st(), s, &u.exp, s, nullptr, 0), -1);
  // Every call was refused before any work, so no frame was counted.
  EXPECT_EQ(u.st()->frames, 0);
  EXPECT_EQ(qemoug_ns2_get_vad(nullptr), 32767);
  int16_t out[4];
  int32_t out32[4];
  EXPECT_EQ(qemoug_ns2_get_noise_level_mb(nullptr, out, 0, 1), -1);
  EXPECT_EQ(qemoug_ns2_get_noise_level_mb(u.st(), nullptr, 0, 1), -1);
  // Bounds are clamped to the spectrum; an empty range is refused.
  EXPECT_EQ(qemoug_ns2_get_noise_level_mb(u.st(), out, -5, 1), 0);
  EXPECT_EQ(qemoug_ns2_get_noise_level_mb(u.st(), out, 126, 500), 0);
  // A start above the end is empty after clamping and is refused.
  EXPECT_EQ(qemoug_ns2_get_noise_level_mb(u.st(), out, 3, 2), -1);
  EXPECT_EQ(qemoug_ns2_get_noise_level1(u.st(), out32, -9, 0), 2);
  EXPECT_EQ(qemoug_ns2_get_noise_level1(u.st(), out32, 5, 1), -1);
  EXPECT_EQ(qemoug_ns2_set_es_activity(u.st(), 2), -1);
  // Only 0 and 1 are accepted as activity flags.
  EXPECT_EQ(qemoug_ns2_set_es_activity(u.st(), 1), 0);
  EXPECT_EQ(qemoug_ns2_set_adapt_freeze(u.st(), nullptr, 1), -1);
  EXPECT_EQ(qemoug_ns2_eq_init_imitation(), 0);
}

}  // namespace

namespace {

TEST(Ns2Images, EveryOutputOfEveryShippedImageCarriesTheBlock) {
  for (const auto& a : qemo_images::shipped_arrays()) {
    const auto image = qemo_images::build_image(a);
    qemo::BlockTable table;
    ASSERT_EQ(qemo::parse_param_directory(image.data(), static_cast<int32_t>(image.size()), &table).code, QEMOUG_OK);
    const auto words = qemo_images::ns2_words(a.tuning.ns2);
    // Each output carries the same 31-word block built from the tuning.
    ASSERT_EQ(words.size(), 31u);
    const int outputs = static_cast<int>(a.beam_azimuth_deg.size());
    // The image has 16 block ids from BLID_NS2_0; only the first `outputs` of them carry a block.
    for (int i = 0; i < 16; ++i) {
      const qemo::BlockRef& b = table.block[qemo::BLID_NS2_0 + i];
      EXPECT_EQ(b.present(), i < outputs) << qemo_images::image_file_name(a.mic_type) << " output " << i;
      if (i < outputs) {
        EXPECT_TRUE(std::equal(words.begin(), words.end(), b.words));
      }
    }
    // Decoded back into the same tuning.
    const auto decoded = qemo_images::decode_image(image, nullptr);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->tuning.ns2, a.tuning.ns2);
  }
  // Without the suppressor the blocks are left out and read back as such.
  auto a = qemo_images::shipped_arrays()[0];
  // The first shipped array with the suppressor turned off; decoding must report it as disabled
  // and not fail.
  a.tuning.ns2.enabled = false;
  const auto decoded = qemo_images::decode_image(qemo_images::build_image(a), nullptr);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->tuning.ns2.enabled);
}

}  // namespace
