// Beam levels: the centi-decibel scale against libm, level steps, start-up,
// the background freeze, outputs outside the mask, and refused blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "beam_levels.h"
#include "level_block.h"
#include "module_harness.h"

namespace {

using qemo_test::ModuleHarness;

struct Levels {
  ModuleHarness h{16000, 2, 2};
  std::vector<std::vector<int16_t>> spec;
  std::vector<int16_t> exponent{0, 0};

  explicit Levels(std::vector<int16_t> block = bli_block()) {
    h.set_block(qemo::BLID_BLI, std::move(block));
    spec.assign(2, std::vector<int16_t>(2 * (h.bins() + 1), 0));
  }
  qemoug_bli_state& st() { return *h.ctx().bli; }
  // Every band bin of output i at amplitude a (real part).
  void fill(int i, int a) {
    for (int j = 0; j < h.bins(); ++j) spec[i][2 * j] = static_cast<int16_t>(a);
  }
  void frame(uint32_t mask = 3) {
    const int16_t* s[2] = {spec[0].data(), spec[1].data()};
    qemo::bli_calc(st(), s, exponent.data(), mask);
  }
};

TEST(BeamLevels, CentiDecibelsFollowLibmOverTheWholeRange) {
  // 100 per dB of power, 0 at 2^31 - 1; beyond 31 bits nothing wraps.
  for (double e = 0.0; e < 40.0; e += 0.173) {
    const int64_t p = static_cast<int64_t>(std::pow(2.0, e)) + 1;
    const double want = std::max(1000.0 * std::log10(p / 2147483647.0), -14400.0);
    EXPECT_NEAR(qemo::bli_power_to_cdb(p), want, 3.0) << "power " << p;
  }
  EXPECT_EQ(qemo::bli_power_to_cdb(0), -14400);
  EXPECT_EQ(qemo::bli_power_to_cdb(-5), -14400);
  EXPECT_NEAR(qemo::bli_power_to_cdb(0x7FFFFFFF), 0, 1);
  EXPECT_NEAR(qemo::bli_value_to_cdb(32767), 0, 1);
  EXPECT_NEAR(qemo::bli_value_to_cdb(16384), -301, 2);
  EXPECT_NEAR(qemo::bli_value_to_cdb(65534), 301, 2);
}

TEST(BeamLevels, SixDecibelsMoreSignalIsSixHundredTwoCentiDecibels) {
  Levels l;
  ASSERT_EQ(l.h.init({qemoug_bli_init}), 0);
  EXPECT_EQ(l.h.left_over(), 0) << "sizing and allocation passes disagree";
  for (int amp : {100, 1000, 8000}) {
    l.fill(0, amp);
    for (int f = 0; f < 6; ++f) l.frame();
    const int32_t a = l.st().out[0].level_cdb;
    l.fill(0, 2 * amp);
    for (int f = 0; f < 6; ++f) l.frame();
    EXPECT_NEAR(l.st().out[0].level_cdb - a, 602, 3) << "amplitude " << amp;
  }
}

TEST(BeamLevels, LevelIsTheBandPowerInCentiDecibels) {
  // 60 bins of amplitude 1000: band power 60e6 per frame (flat weight one);
  // the window average keeps it; the scale is relative to 2^31 with the
  // fixed 308 cdB offset of the window sums.
  Levels l;
  ASSERT_EQ(l.h.init({qemoug_bli_init}), 0);
  l.fill(0, 1000);
  for (int f = 0; f < 8; ++f) l.frame();
  const double band_power = 60.0 * 1000.0 * 1000.0 * (32767.0 / 32768.0);
  const double want = 1000.0 * std::log10(band_power / 2147483647.0) + 308.0;
  EXPECT_NEAR(l.st().out[0].level_cdb, want, 6.0);
}

TEST(BeamLevels, BlockExponentIsUndone) {
  Levels a, b;
  ASSERT_EQ(a.h.init({qemoug_bli_init}), 0);
  ASSERT_EQ(b.h.init({qemoug_bli_init}), 0);
  a.fill(0, 500);
  b.fill(0, 2000);
  b.exponent[0] = 2;  // the same signal, scaled up by 2^2 in the spectrum
  for (int f = 0; f < 8; ++f) {
    a.frame();
    b.frame();
  }
  EXPECT_NEAR(a.st().out[0].level_cdb, b.st().out[0].level_cdb, 1);
}

TEST(BeamLevels, BackgroundStartsTwelveDecibelsBelowOnceTheWindowHasFilled) {
  Levels l;
  ASSERT_EQ(l.h.init({qemoug_bli_init}), 0);
  l.fill(0, 3000);
  for (int f = 0; f < 4; ++f) {
    l.frame();
    EXPECT_LE(l.st().out[0].background_cdb, -14400) << "frame " << f;
  }
  l.frame();  // the fifth frame fills the 40 ms window
  EXPECT_EQ(l.st().out[0].background_cdb, l.st().out[0].level_cdb - 1200);
}

TEST(BeamLevels, FreezeHoldsTheBackgroundForEightHundredMilliseconds) {
  Levels l;
  ASSERT_EQ(l.h.init({qemoug_bli_init}), 0);
  l.fill(0, 300);
  for (int f = 0; f < 200; ++f) l.frame();  // background settles on the quiet level
  const int32_t settled = l.st().out[0].background_cdb;
  EXPECT_NEAR(settled, l.st().out[0].level_cdb, 30);
  qemo::bli_freeze(l.st(), 800);
  l.fill(0, 9000);  // a talker, 30 dB louder
  for (int f = 0; f < 100; ++f) {
    l.frame();
    ASSERT_EQ(l.st().out[0].background_cdb, settled) << "frame " << f;
  }
  EXPECT_GT(l.st().out[0].level_cdb, settled + 2900);
  // Thawed: the background climbs by at most the rise step per frame.
  int32_t prev = settled;
  for (int f = 0; f < 20; ++f) {
    l.frame();
    const int32_t b = l.st().out[0].background_cdb;
    EXPECT_GE(b, prev);
    EXPECT_LE(b - prev, 500);
    prev = b;
  }
  EXPECT_GT(prev, settled);
  // Zero or negative milliseconds change nothing.
  qemo::bli_freeze(l.st(), 0);
  qemo::bli_freeze(l.st(), -8);
  EXPECT_EQ(l.st().freeze_frames, 0);
}

TEST(BeamLevels, OutputsOutsideTheMaskKeepTheirLevels) {
  Levels l;
  ASSERT_EQ(l.h.init({qemoug_bli_init}), 0);
  l.fill(0, 1000);
  l.fill(1, 1000);
  for (int f = 0; f < 10; ++f) l.frame(3);
  const int32_t level1 = l.st().out[1].level_cdb, bkg1 = l.st().out[1].background_cdb;
  l.fill(1, 8000);
  for (int f = 0; f < 10; ++f) l.frame(1);
  EXPECT_EQ(l.st().out[1].level_cdb, level1);
  EXPECT_EQ(l.st().out[1].background_cdb, bkg1);
}

TEST(BeamLevels, FullScaleSpectraDoNotWrap) {
  // Every band bin at (-32768, -32768): each power is 2^31, the band sum far
  // beyond 32 bits. The level must come out near full scale, not wrapped.
  Levels l;
  ASSERT_EQ(l.h.init({qemoug_bli_init}), 0);
  for (int j = 0; j < l.h.bins(); ++j) l.spec[0][2 * j] = l.spec[0][2 * j + 1] = -32768;
  for (int f = 0; f < 8; ++f) l.frame();
  const double want = 1000.0 * std::log10(60.0 * 2147483648.0 / 2147483647.0) + 308.0;
  EXPECT_NEAR(l.st().out[0].level_cdb, want, 6.0);
}

TEST(BeamLevels, BlocksThatWouldEmptyAWindowOrDivideByZeroAreRefused) {
  struct Case {
    const char* what;
    int word;
    int16_t value;
  } cases[] = {
      {"band of zero width", qemo::kLevelBandHiHz, 250},
      {"inverted band", qemo::kLevelBandHiHz, 100},
      {"band beyond the spectrum", qemo::kLevelBandHiHz, 9000},
      {"history under one frame", qemo::kLevelHistoryMs, 7},
      {"level window under one frame", qemo::kLevelWindowMs, 4},
      {"background window empty", qemo::kLevelBackgroundMs, 0},
      {"level window longer than history", qemo::kLevelWindowMs, 1600},
      {"negative rise step", qemo::kLevelRiseCdb, -1},
  };
  for (const auto& c : cases) {
    auto b = bli_block();
    b[c.word] = c.value;
    Levels l(b);
    EXPECT_NE(l.h.init({qemoug_bli_init}), 0) << c.what;
  }
  auto shortened = bli_block();
  shortened.resize(qemo::kLevelBlockWords - 1);
  Levels s(shortened);
  EXPECT_NE(s.h.init({qemoug_bli_init}), 0) << "block cut short";
  ModuleHarness absent(16000, 2, 2);
  EXPECT_EQ(absent.init({qemoug_bli_init}), 0);
  EXPECT_EQ(absent.ctx().bli, nullptr);
}

}  // namespace
