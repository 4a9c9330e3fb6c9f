// The error choice and the output guard on filters set by hand: a constant
// reference and microphone spectrum (real, every bin alike), a reference
// level threshold no band reaches (so nothing adapts), and coefficients
// written so that the newer half of the taps estimates b1 times the
// microphone and the older half b2 times it. Every candidate error is then
// a known multiple of the microphone: (1 - b1 - b2), (1 - b1) or 1.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "af_module.h"

namespace qemo_af_test {
namespace {

constexpr int kBins = 128;  // N/2 at 16 kHz
constexpr int16_t kRef = 4000, kMic = 2000;

struct SetFilter {
  // single_band: the band edge at the upper edge, as the static frame needs.
  SetFilter(int16_t flags, bool single_band)
      : d(AfBlock{}
              .set(af::kFlags, flags)
              .set(af::kLevelThreshold, 32767)
              .set(af::kBandEdgeHz, single_band ? 7750 : 4000)) {}

  std::vector<int16_t> spectrum(int16_t v) const {
    std::vector<int16_t> s(2 * kBins + 2, 0);
    for (int k = 0; k <= kBins; ++k) s[2 * k] = v;
    return s;
  }

  // Fills the whole history with the same reference, then writes the
  // coefficients; the exponents no longer move once the first frame has set
  // them (the spectra never change and no band is active).
  void set(double b1, double b2) {
    for (int f = 0; f <= d.a()->tl; ++f) run(true);
    qemoug_af_filter_state* a = d.a();
    for (int32_t k = a->first; k < a->l - 1; ++k) {
      const qemo::AfBand b = qemo::af_band_of(a, d.r(), k);
      const int32_t h = (b.taps >> 1) + 1;
      const double x = b.history[0].re, y = a->ymic[k].re;
      for (int32_t j = 0; j < b.taps; ++j) {
        const double share = j < h ? b1 / h : b2 / (b.taps - h);
        const double w = std::round(share * y * 32768.0 / x);
        ASSERT_LT(std::abs(w), 32767.0) << k;
        b.coef[j] = {static_cast<int16_t>(w), 0};
      }
    }
  }

  std::vector<int16_t> run(bool adapt) {
    auto mic = spectrum(kMic);
    int16_t exp = 0;
    d.frame(spectrum(kRef), 0, mic, &exp, adapt);
    EXPECT_EQ(exp, 0);
    return mic;
  }

  Direct d;
};

// Output bins of the estimated range, as multiples of the microphone; true
// when every bin matches `expected` (exactly the input where it is 1).
void expect_bins(SetFilter& s, const std::vector<int16_t>& out, double expected, const char* what) {
  const qemoug_af_filter_state* a = s.d.a();
  for (int32_t k = a->first; k < a->l - 1; ++k) {
    if (expected == 1.0) {
      ASSERT_EQ(out[2 * k], kMic) << what << " bin " << k;
    } else {
      ASSERT_NEAR(out[2 * k], expected * kMic, 40.0) << what << " bin " << k;
    }
    ASSERT_NEAR(out[2 * k + 1], 0, 40.0) << what << " bin " << k;
  }
}

struct ChoiceCase {
  double b1, b2;
  double min_magnitude, plain;  // expected output over microphone
};

TEST(AfChoice, MinimumMagnitudeAndPlainSubtractionPickTheirErrors) {
  const ChoiceCase cases[] = {
      {0.5, 0.5, 0.0, 0.0},    // both estimates right
      {0.2, 0.6, 0.2, 0.2},    // the full error is the smallest
      {0.8, 0.5, 0.2, -0.3},   // the older half overshoots: the newer half alone is better
      {0.5, -1.0, 0.5, 1.0},   // plain: 1.5 times the microphone, the guard passes the input
      {2.5, -0.2, 1.0, 1.0},   // every subtraction adds energy: the microphone itself
      {-0.3, 0.0, 1.0, 1.0},
  };
  for (const ChoiceCase& c : cases) {
    for (bool plain : {false, true}) {
      // Two-stage update (and with it the choice) on; bit 2 forces plain
      // subtraction.
      SetFilter s(plain ? 0x14 : 0x10, false);
      ASSERT_TRUE(s.d.e.ok());
      s.set(c.b1, c.b2);
      const auto out = s.run(true);
      const std::string what = "b1 " + std::to_string(c.b1) + " b2 " + std::to_string(c.b2) +
                               (plain ? " plain" : " minimum magnitude");
      expect_bins(s, out, plain ? c.plain : c.min_magnitude, what.c_str());
    }
  }
}

TEST(AfChoice, WithoutTheTwoStageUpdateTheErrorIsPlain) {
  SetFilter s(0x00, false);
  ASSERT_TRUE(s.d.e.ok());
  s.set(0.8, 0.5);
  expect_bins(s, s.run(true), -0.3, "one-stage");
}

// The static frame: no adaptation, plain subtraction, then the guard. A
// bin whose error grew past the microphone by more than 1/0.9 (on the
// first such frame the smoothed error is the error itself) comes back as
// the input.
TEST(AfChoice, StaticFrameGuardPassesBinsTheSubtractionMadeWorse) {
  const struct {
    double b, expected;
  } cases[] = {{0.5, 0.5}, {1.0, 0.0}, {1.9, -0.9}, {2.05, -1.05}, {2.2, 1.0}, {2.5, 1.0}, {-0.3, 1.0}};
  for (const auto& c : cases) {
    SetFilter s(0x14, true);
    ASSERT_TRUE(s.d.e.ok());
    s.set(c.b, 0.0);
    expect_bins(s, s.run(false), c.expected, ("static b " + std::to_string(c.b)).c_str());
  }
}

}  // namespace
}  // namespace qemo_af_test
