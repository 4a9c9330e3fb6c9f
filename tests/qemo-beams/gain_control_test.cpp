// Output gain control: the static curve of compressor and expander, the
// boost that rises only on voiced frames, the ceiling, look-ahead into the
// overlap ring, modes 1 and 2, refused blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "block_writers.h"
#include "gain_control.h"
#include "module_harness.h"

namespace {

using qemo_test::ModuleHarness;

// The block of these tests: a target of a quarter of full scale, no
// expander, no boost stage, a full-scale ceiling.
struct AgcWords : qemo_images::AgcTuning {
  AgcWords() {
    target_256 = 64;
    expander_knee = 0;
    expander_floor = 0;
    min_gain_256 = 256;
    max_boost_256 = 256;
    boost_peak_gate = 100;
    attack_ms = 50;
    release_ms = 2000;
    ceiling_256 = 256;
  }
  std::vector<int16_t> block() const { return qemo_images::agc_words(*this); }
};

struct Agc {
  ModuleHarness h{16000, 1, 1};
  std::vector<int16_t> frame_buf;
  int n = 0;  // running sample index of the sine
  explicit Agc(const AgcWords& w) {
    h.set_block(qemo::BLID_AGC0, w.block());
    frame_buf.resize(h.hop());
  }
  int init() { return h.init({qemoug_drc1_agc_drc2_tx_init}); }
  qemoug_agc_state& st() { return *h.ctx().agc[0]; }
  // One frame of a 437.5 Hz sine of amplitude a; returns the output peak.
  int32_t frame(double a, const int16_t* ring = nullptr, int32_t ring_len = 0) {
    for (auto& s : frame_buf) s = static_cast<int16_t>(std::lround(a * std::sin(2 * M_PI * 437.5 * n++ / 16000.0)));
    qemo::agc_process(st(), frame_buf.data(), ring, ring_len);
    int32_t peak = 0;
    for (int16_t s : frame_buf) peak = std::max(peak, std::abs(int32_t{s}));
    return peak;
  }
  int32_t settle(double a, int frames = 60) {
    int32_t p = 0;
    for (int f = 0; f < frames; ++f) p = frame(a);
    return p;
  }
};

// The gain the gain control's static curve gives a held peak: compressor c/256 (or the
// expander's), times the scale 255/256, times the boost stage's resting
// factor 255/256.
double curve_gain(double held, double target, double knee, double floor, double min_gain) {
  double c = target < held ? std::floor(256.0 * target / held) : 255.0;
  if (held < knee && knee > 3) {
    c = held > floor ? min_gain + (256.0 - min_gain) * (held - floor) / (knee - floor) : min_gain;
  }
  return c / 256.0 * (255.0 / 256.0) * (255.0 / 256.0);
}

TEST(GainControl, StaticCurveCompressesAboveTheTargetAndPassesBelow) {
  const double target = std::floor(64 * 128 * 31129.0 / 32768.0);  // 1/4 full scale, less 5 %
  for (double a : {300.0, 2000.0, 6000.0, 7700.0, 9000.0, 16000.0, 30000.0}) {
    Agc g(AgcWords{});
    ASSERT_EQ(g.init(), 0);
    const int32_t out = g.settle(a);
    const double want = a * curve_gain(a, target, 0, 0, 256);
    EXPECT_NEAR(out, want, 0.01 * want + 2) << "amplitude " << a;
    EXPECT_LE(out, target + 2);
  }
}

TEST(GainControl, ExpanderLowersQuietSignalsDownToItsMinimumGain) {
  AgcWords w;
  w.target_256 = 256;
  w.expander_knee = 2000;
  w.expander_floor = 500;
  w.min_gain_256 = 64;
  for (double a : {200.0, 500.0, 1250.0, 1900.0, 2500.0}) {
    Agc g(w);
    ASSERT_EQ(g.init(), 0);
    const int32_t out = g.settle(a);
    const double want = a * curve_gain(a, 32767, 2000, 500, 64);
    EXPECT_NEAR(out, want, 0.015 * want + 2) << "amplitude " << a;
  }
}

TEST(GainControl, BoostRisesOnlyWhileVoiceIsReported) {
  AgcWords w;
  w.target_256 = 256;
  w.max_boost_256 = 1024;  // up to 4 x
  w.ceiling_256 = 128;
  Agc voiced(w), silent(w);
  ASSERT_EQ(voiced.init(), 0);
  ASSERT_EQ(silent.init(), 0);
  silent.st().vad_q15 = 1000;  // below the gate of 16384
  int32_t voiced_out = 0, silent_out = 0;
  for (int f = 0; f < 100; ++f) {
    voiced_out = voiced.frame(600);
    silent_out = silent.frame(600);
    ASSERT_EQ(silent.st().boost_q16, qemo::kAgcBoostFloorQ16) << "frame " << f;
  }
  EXPECT_NEAR(silent_out, 600 * curve_gain(600, 32767, 0, 0, 256), 8);
  // Fully boosted: 4 x (the resting 255/256 of the boost replaced by 4).
  EXPECT_NEAR(voiced_out, 4.0 * 600 * 255.0 / 256.0 * 255.0 / 256.0, 0.06 * 2400);
  // A loud talker takes the boost away at once.
  voiced.frame(12000);
  EXPECT_LT(voiced.st().boost_q16 >> 16, 300);
}

TEST(GainControl, CeilingBoundsTheOutput) {
  AgcWords w;
  w.target_256 = 256;
  w.max_boost_256 = 1024;
  w.ceiling_256 = 128;  // half scale, less 5 %
  const double ceiling = std::floor(128 * 128 * 31129.0 / 32768.0);
  for (double a : {4000.0, 12000.0, 20000.0, 32000.0}) {
    Agc g(w);
    ASSERT_EQ(g.init(), 0);
    int32_t out = 0;
    for (int f = 0; f < 80; ++f) {
      out = g.frame(a);
      if (f > 4) {
        ASSERT_LE(out, ceiling * 1.02) << "amplitude " << a << " frame " << f;
      }
    }
    if (a > ceiling) {
      EXPECT_GT(out, 0.95 * ceiling) << "amplitude " << a;
    }
  }
}

TEST(GainControl, LoudSampleInTheOverlapRingLowersTheGainBeforeItIsHeard) {
  Agc plain(AgcWords{}), warned(AgcWords{});
  ASSERT_EQ(plain.init(), 0);
  ASSERT_EQ(warned.init(), 0);
  plain.settle(2000, 20);
  warned.settle(2000, 20);
  std::vector<int16_t> ring(4 * 256, 0);
  ring[700] = 30000;
  plain.frame(2000);
  warned.frame(2000, ring.data(), static_cast<int32_t>(ring.size()));
  // The warned gain has ramped down by the end of this frame already.
  auto tail_peak = [](const Agc& g) {
    int32_t p = 0;
    for (size_t i = g.frame_buf.size() - 32; i < g.frame_buf.size(); ++i) p = std::max(p, std::abs(int32_t{g.frame_buf[i]}));
    return p;
  };
  EXPECT_LT(tail_peak(warned), tail_peak(plain) / 2);
  EXPECT_LT(warned.st().gain_q15, plain.st().gain_q15 / 3);  // about 7782 / 30000
}

TEST(GainControl, ModeOneComputesWithoutTouchingSamplesModeTwoDoesNothing) {
  for (int16_t mode : {1, 2}) {
    AgcWords w;
    w.mode = mode;
    w.max_boost_256 = 1024;
    Agc g(w);
    ASSERT_EQ(g.init(), 0);
    for (int f = 0; f < 30; ++f) {
      const int n0 = g.n;
      const int32_t peak = g.frame(12000);
      // The samples leave exactly as they came.
      EXPECT_EQ(g.frame_buf[5], static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 437.5 * (n0 + 5) / 16000.0))));
      EXPECT_GE(peak, 11900);
    }
    if (mode == 1) {
      EXPECT_GE(g.st().held_peak, 11900);
    } else {
      EXPECT_EQ(g.st().held_peak, 0);
      EXPECT_EQ(g.st().boost_q16, qemo::kAgcBoostFloorQ16);
    }
  }
}

TEST(GainControl, BlocksThatWouldDivideByZeroOrNameNoModeAreRefused) {
  struct Case {
    const char* what;
    AgcWords w;
  } cases[5];
  cases[3] = {"negative target", {}};
  cases[3].w.target_256 = -768;
  cases[4] = {"zero ceiling", {}};
  cases[4].w.ceiling_256 = 0;
  cases[0] = {"mode 3", {}};
  cases[0].w.mode = 3;
  cases[1] = {"boost with zero attack", {}};
  cases[1].w.max_boost_256 = 1024;
  cases[1].w.attack_ms = 0;
  cases[2] = {"boost with negative release", {}};
  cases[2].w.max_boost_256 = 1024;
  cases[2].w.release_ms = -5;
  for (const auto& c : cases) {
    Agc g(c.w);
    EXPECT_NE(g.init(), 0) << c.what;
  }
  Agc cut(AgcWords{});
  auto b = AgcWords{}.block();
  b.resize(12);
  cut.h.set_block(qemo::BLID_AGC0, b);
  EXPECT_NE(cut.init(), 0) << "block cut short";
  // Zero attack is harmless without a boost stage; the state is exact-sized.
  AgcWords quiet;
  quiet.attack_ms = 0;
  Agc ok(quiet);
  ASSERT_EQ(ok.init(), 0);
  EXPECT_EQ(ok.h.left_over(), 0);
  EXPECT_EQ(ok.h.ctx().agc[1], nullptr);
}

}  // namespace

namespace {

// A hostile block: an expander whose minimum gain is far below nothing,
// with the largest target and ceiling scales. The gain it asks for is
// negative and huge; the output may go silent but never turns its sign, and
// the step from one frame's gain to the next stays in range (UBSan checks).
TEST(GainControl, GainBelowNothingSilencesWithoutTurningTheSign) {
  AgcWords w;
  w.target_256 = 32767;
  w.ceiling_256 = 32767;
  w.expander_knee = 32767;
  w.expander_floor = 0;
  w.min_gain_256 = -32768;
  Agc g(w);
  ASSERT_EQ(g.init(), 0);
  for (double a : {30000.0, 200.0, 12000.0, 5.0, 30000.0}) {
    for (int f = 0; f < 8; ++f) {
      const int start = g.n;
      g.frame(a);
      for (int i = 0; i < static_cast<int>(g.frame_buf.size()); ++i) {
        const double in = a * std::sin(2 * M_PI * 437.5 * (start + i) / 16000.0);
        ASSERT_GE(g.frame_buf[i] * in, 0.0) << "amplitude " << a << " frame " << f << " sample " << i;
      }
    }
  }
}

}  // namespace
