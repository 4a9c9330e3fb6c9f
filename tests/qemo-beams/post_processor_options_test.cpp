// Post-processor options against closed forms computed here: how fast the
// slow statistics follow an interferer that changes (main set, alternative
// set, alternate frames), the kind-11 post-gain table on the output, and
// the gain limit against the fixed combination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "adm.h"
#include "adm_fixture.h"

namespace {

using cd = std::complex<double>;
namespace adm = qemo::adm;

constexpr int kBins = 128;          // N/2 at 16 kHz
constexpr int16_t kSpacingMm = 20;  // J = D = N/2

// Phase a source on the axis shows over half the spacing in bin k.
double axis_phase(int k) { return 2 * M_PI * 62.5 * k * (kSpacingMm / 2000.0) / 343.0; }

// A reference of the same magnitude in every bin and frame with a random
// phase, so the statistics are smoothed copies of one value per bin.
std::vector<int16_t> constant_magnitude(std::mt19937& rng, double magnitude) {
  std::uniform_real_distribution<double> phase(-M_PI, M_PI);
  std::vector<int16_t> s(2 * kBins);
  for (int k = 0; k < kBins; ++k) {
    const cd v = std::polar(magnitude, phase(rng));
    s[2 * k] = static_cast<int16_t>(std::lround(v.real()));
    s[2 * k + 1] = static_cast<int16_t>(std::lround(v.imag()));
  }
  return s;
}

std::vector<int16_t> times(const std::vector<int16_t>& x, cd a) {
  std::vector<int16_t> y(x.size());
  for (int k = 0; k < kBins; ++k) {
    const cd v = a * cd(x[2 * k], x[2 * k + 1]);
    y[2 * k] = static_cast<int16_t>(std::lround(v.real()));
    y[2 * k + 1] = static_cast<int16_t>(std::lround(v.imag()));
  }
  return y;
}

cd bin(const std::vector<int16_t>& s, int k) { return cd(s[2 * k], s[2 * k + 1]); }

// An interferer whose transfer jumps from a1 to a2: interference bins move
// their slow statistics by s = step x 0x5FFF / 32768 per update, so the
// weight leaves a1 as a2 + (a1 - a2)(1 - s)^n and the output keeps
// |a1 - a2| (1 - s)^n of the reference after n updates.
TEST(PostProcessorOptions, SlowStatisticsFollowAChangeAtTheStepOfTheirSet) {
  const cd a1 = 0.5 * std::exp(cd(0, -0.3)), a2 = 0.5 * std::exp(cd(0, -0.9));
  struct Case {
    const char* name;
    int16_t flags;
    int16_t step_q15;   // of the set in use
    bool every_frame;   // false: the slow statistics move on even frames only
  } cases[] = {
      {"main set", 0, 1638, true},
      {"alternative set", adm::kAltSet | adm::kPerBinSet, 6553, true},
      {"alternate frames", adm::kAlternate | adm::kPerBinSet, 1638, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Band edge 125 Hz: every bin from the second on uses the interference
    // step; the phase bound of the adaptation passes 0.9 rad from bin 20.
    qemo_test::Adm a(qemo_test::words({{adm::kSpacingMm, kSpacingMm}, {adm::kFlags, c.flags},
                                       {adm::kBandEdgeHz, 125}, {adm::kStepMain, 1638}, {adm::kStepAlt, 6553}}));
    ASSERT_EQ(a.result, 0);
    std::mt19937 rng(3);
    constexpr int kSettle = 300;
    for (int f = 0; f < kSettle; ++f) {
      const auto ref = constant_magnitude(rng, 3000);
      a.frame(times(ref, a1), ref);
    }
    const double s = std::floor(c.step_q15 * 0x5FFF / 32768.0) / 32768.0;
    for (int m = 0; m < 12; ++m) {
      const auto ref = constant_magnitude(rng, 3000);
      const auto out = a.frame(times(ref, a2), ref);
      const int updates = c.every_frame ? m + 1 : (m + 2) / 2;
      const double want_db = 20 * std::log10(std::abs(a1 - a2) * std::pow(1 - s, updates));
      double residual = 0, reference = 0;
      for (int k = 20; k < kBins; ++k) {
        residual += std::norm(bin(out, k));
        reference += std::norm(bin(ref, k));
      }
      EXPECT_NEAR(10 * std::log10(residual / reference), want_db, 0.3) << "frame " << m << " after the change";
    }
  }
}

// Kind 11: every output bin is multiplied by its post-gain, 2^25 / (2048 +
// sin(phi) / 2) in Q12 with phi twice the half-spacing phase (at most a
// quarter-turn), from the bin of 130 Hz up (below it that bin's value),
// blended toward unity by word 11 and never below unity. With the weights
// frozen at zero reference the output is the beam times that gain.
TEST(PostProcessorOptions, KindElevenMultipliesTheOutputByItsTable) {
  for (int16_t shaping : {int16_t{32767}, int16_t{16384}, int16_t{0}}) {
    SCOPED_TRACE("shaping " + std::to_string(shaping));
    qemo_test::Adm a(qemo_test::words(
        {{adm::kSpacingMm, kSpacingMm}, {adm::kKind, 11}, {adm::kPostShaping, shaping}, {adm::kFlags, adm::kFrozen}}));
    ASSERT_EQ(a.result, 0);
    std::mt19937 rng(5);
    const auto beam = qemo_test::random_spectrum(rng, kBins, 1000);
    const auto out = a.frame(beam, std::vector<int16_t>(2 * kBins, 0));
    const double w = shaping / 32768.0;
    for (int k = 1; k < kBins; ++k) {
      const double phi = std::min(2 * axis_phase(std::max(k, 2)), M_PI / 2);
      const double table = 8192.0 / (2048 + 16384 * std::sin(phi));  // 4 at phi = 0
      const double gain = std::max(1.0, table * w - w + 1);
      if (std::abs(bin(beam, k)) < 300) continue;  // rounding would dominate
      EXPECT_NEAR(std::abs(bin(out, k)) / std::abs(bin(beam, k)), gain, 0.01 * gain + 0.004) << "bin " << k;
    }
  }
}

// The gain limit (word 14) keeps each output bin from 1 to J - 2 within the
// fixed combination's magnitude raised by the depth: a beam in antiphase
// to its reference, with the starting weight of 1, comes out as -2 x the
// reference, far above (reference x steering + beam) / 2 at low bins.
TEST(PostProcessorOptions, GainLimitCapsTheOutputAtTheFixedCombinationRaisedByTheDepth) {
  for (int16_t depth : {int16_t{6}, int16_t{20}, adm::kGainLimitOff}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    qemo_test::Adm a(qemo_test::words(
        {{adm::kSpacingMm, kSpacingMm}, {adm::kLimitDepthDb, depth}, {adm::kFlags, adm::kFrozen}}));
    ASSERT_EQ(a.result, 0);
    std::mt19937 rng(9);
    const auto ref = qemo_test::random_spectrum(rng, kBins, 2000);
    const auto beam = times(ref, -1.0);
    const auto out = a.frame(beam, ref);
    int limited = 0;
    for (int k = 1; k < kBins - 1; ++k) {
      const cd r = bin(ref, k), b = bin(beam, k);
      if (std::abs(r) < 300) continue;
      const double fixed = std::abs((r * std::exp(cd(0, axis_phase(k))) + b) / 2.0);
      const double uncapped = std::abs(b - r);
      const double cap = depth == adm::kGainLimitOff ? uncapped : fixed * std::pow(10, depth / 20.0);
      limited += cap < uncapped;
      // The cap and the scaling each use the magnitude rule (within 4 %).
      EXPECT_NEAR(std::abs(bin(out, k)), std::min(cap, uncapped), 0.09 * std::min(cap, uncapped) + 2) << "bin " << k;
    }
    if (depth != adm::kGainLimitOff) {
      EXPECT_GT(limited, 20);
    }
  }
}

}  // namespace
