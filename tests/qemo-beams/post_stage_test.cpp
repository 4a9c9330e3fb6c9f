// The post-processor's post stages, input gain, steering angle and update
// flags on a coherent source: a beam that is 0.5 e^(-0.3i) (an interferer)
// or 0.5 e^(0.3i) times its reference beam in every bin. Stages that keep the
// cancellation must take it off; stages that output the fixed combination
// must give what that combination of the two inputs is, computed here in
// double precision from the same spectra.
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
constexpr int16_t kSpacingMm = 20;  // every bin below spatial aliasing: J = D = N/2

// Phase a source on the array's axis shows between the two halves of the
// spacing in bin k (62.5 Hz per bin, sound at 343 m/s).
double axis_phase(int k) { return 2 * M_PI * 62.5 * k * (kSpacingMm / 2000.0) / 343.0; }

// The adaptation bounds the cross-spectrum's phase at four times that phase
// per bin: below the first bin where the bound exceeds the interferer's phase
// (0.3 rad unless said) the weight cannot reach it. The reductions are
// measured above it.
int first_unbounded_bin(double phase = 0.3) {
  int k = 1;
  while (4 * axis_phase(k) <= phase) ++k;
  return k;
}

// kKept: no bin adapts, the output keeps beam - reference (the starting
// weight of 1).
enum class Expect { kCancelled, kSteeredSum, kPlainSum, kKept };

struct StageCase {
  const char* name;
  std::initializer_list<std::pair<int, int16_t>> set;
  int amplitude;
  Expect expect;
  int16_t steer_deg = 0;  // a source from it shows the axis phase times its cosine
  double phase = -0.3;    // of the beam against the reference
};

// Reduction of the interferer in dB (beam power over output power) over
// the last frames, and the same for the model's output when it has one.
struct Reduction {
  double engine_db, model_db;
};

Reduction run(const StageCase& c) {
  std::vector<std::pair<int, int16_t>> set = {
      {adm::kSpacingMm, kSpacingMm}, {adm::kStageHz, 8000}, {adm::kSteerDeg, c.steer_deg}};
  set.insert(set.end(), c.set.begin(), c.set.end());
  std::vector<int16_t> w = qemo_test::words({});
  for (const auto& [k, v] : set) w[k] = v;
  qemo_test::Adm a(w);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(kBins, a.st().J);
  std::mt19937 rng(11);
  double in = 0, out = 0, model = 0;
  for (int f = 0; f < 400; ++f) {
    const std::vector<int16_t> ref = qemo_test::random_spectrum(rng, kBins, c.amplitude);
    std::vector<int16_t> beam(ref.size());
    std::vector<cd> r(kBins), b(kBins);
    for (int k = 0; k < kBins; ++k) {
      r[k] = cd(ref[2 * k], ref[2 * k + 1]);
      const cd v = 0.5 * std::exp(cd(0, c.phase)) * r[k];
      beam[2 * k] = static_cast<int16_t>(std::lround(v.real()));
      beam[2 * k + 1] = static_cast<int16_t>(std::lround(v.imag()));
      b[k] = cd(beam[2 * k], beam[2 * k + 1]);
    }
    const std::vector<int16_t> o = a.frame(beam, ref);
    if (f < 300) continue;  // the slow statistics settle first
    for (int k = first_unbounded_bin(); k < kBins; ++k) {
      in += std::norm(b[k]);
      out += std::norm(cd(o[2 * k], o[2 * k + 1]));
      const double cosine = std::cos(c.steer_deg * M_PI / 180);
      const cd steer = c.expect == Expect::kSteeredSum ? std::exp(cd(0, axis_phase(k) * cosine)) : cd(1, 0);
      model += std::norm(c.expect == Expect::kKept ? b[k] - r[k] : (r[k] * steer + b[k]) / 2.0);
    }
  }
  return {10 * std::log10(in / std::max(out, 1.0)), 10 * std::log10(in / model)};
}

TEST(PostStages, CoherentSourceIsCancelledKeptOrCombinedAsEachSettingSays) {
  // Level floor flat at 0 dB (full scale over the square root of N/2, about
  // 2900 here): the quiet interferer below lies under it, the loud one far
  // above the -80 dB floor of the defaults.
  const std::initializer_list<std::pair<int, int16_t>> high_floor = {
      {adm::kFloorL1Db, 0}, {adm::kFloorL2Db, 0}, {adm::kFloorMinDb, 0}, {adm::kStageKind, 0}};
  const StageCase cases[] = {
      {"no stage", {{adm::kStageKind, 1}}, 3000, Expect::kCancelled},
      {"stage 0, interferer above the floor", {{adm::kStageKind, 0}, {adm::kStageUpperDb, 6}}, 3000,
       Expect::kCancelled},
      {"stage 0, interferer under the floor", high_floor, 300, Expect::kSteeredSum},
      {"stage 2", {{adm::kStageKind, 2}}, 3000, Expect::kCancelled},
      {"stage 3", {{adm::kStageKind, 3}}, 3000, Expect::kSteeredSum},
      {"stage 4", {{adm::kStageKind, 4}}, 3000, Expect::kPlainSum},
      // Steering angles above 90 degrees turn the steering phasor round.
      {"stage 3 steered to 120 degrees", {{adm::kStageKind, 3}}, 3000, Expect::kSteeredSum, 120},
      {"stage 3 steered to 180 degrees", {{adm::kStageKind, 3}}, 3000, Expect::kSteeredSum, 180},
      // Above 90 degrees a bin counts up when either the cross-spectrum's
      // imaginary part or its agreement with the steered phase is positive:
      // a source leading by 0.3 rad is the talker in every bin, though its
      // phase disagrees with the steered one from bin 27 on.
      {"no stage, steered to 180 degrees, leading source", {}, 3000, Expect::kKept, 180, 0.3},
      // The weights are estimated on the gained beam and the output scaled
      // back; the alternative statistics set and the alternate-frame update
      // with its weight cache reach the same cancellation.
      {"no stage, input gain -6 dB", {{adm::kInputGainDb, -6}}, 3000, Expect::kCancelled},
      {"stage 2, input gain -6 dB", {{adm::kStageKind, 2}, {adm::kInputGainDb, -6}}, 3000, Expect::kCancelled},
      {"no stage, alternative set", {{adm::kFlags, adm::kAltSet | adm::kPerBinSet}}, 3000, Expect::kCancelled},
      {"no stage, alternate frames", {{adm::kFlags, adm::kAlternate}}, 3000, Expect::kCancelled},
      {"stage 2, alternate frames", {{adm::kStageKind, 2}, {adm::kFlags, adm::kAlternate}}, 3000, Expect::kCancelled},
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Reduction r = run(c);
    if (c.expect == Expect::kCancelled) {
      EXPECT_GT(r.engine_db, 50.0);
    } else {
      // The combination makes the interferer louder: (r + 0.5 e^(-0.3i) r) / 2
      // against 0.5 r is +3.3 dB unsteered.
      EXPECT_NEAR(r.engine_db, r.model_db, 0.2);
    }
  }
}

// Stage 2 outputs the mean of two cancellations, beam - W_slow x reference
// and beam - W_fast x reference, each weight scaled back by the input gain.
// A coherent interferer that stays put leaves both at the same residue, so
// only an interferer that changes tells the two terms apart: after the
// switch the fast statistics (halfway toward every new frame) follow within
// a few frames while the slow ones (the set's step x 0x5FFF / 32768 per
// frame in interference bins from the band edge up) lag. The reference beam
// keeps one magnitude and a random phase in every bin, so each frame weighs
// the same in both statistics and the weights follow closed forms: n frames
// after the switch from H1 to H2, W_fast = H2 + (H1 - H2) / 2^n and W_slow =
// H2 + (H1 - H2) (1 - s)^n. The output is compared, bin by bin and complex,
// with the mean of the two cancellations computed from them in double.
TEST(PostStages, Stage2AveragesTheLaggingSlowAndTheFollowingFastCancellation) {
  constexpr int16_t kStep = 1638;  // word 7
  constexpr double kAmplitude = 3000;
  constexpr int kSettle = 300, kWindow = 20;
  const double s = kStep * (0x5FFF / 32768.0) / 32768.0;
  const struct {
    const char* name;
    int16_t gain_db;
    cd h1, h2;  // the interferer in the beam: H x reference
  } cases[] = {
      {"interferer falls and turns", 0, std::polar(0.5, -0.3), std::polar(0.25, -0.7)},
      {"interferer falls and turns, input gain -6 dB", -6, std::polar(0.5, -0.3), std::polar(0.25, -0.7)},
      {"interferer rises", 0, std::polar(0.25, -0.5), std::polar(0.6, -0.3)},
  };
  // Above the band edge (word 6, 1000 Hz: bin 16) every interference bin
  // takes the same step; above the phase bound both weights can reach H.
  const int first = std::max(17, first_unbounded_bin(0.7) + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qemo_test::Adm a(qemo_test::words({{adm::kSpacingMm, kSpacingMm},
                                       {adm::kStageKind, 2},
                                       {adm::kStageHz, 8000},
                                       {adm::kStepMain, kStep},
                                       {adm::kInputGainDb, c.gain_db}}));
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(kBins, a.st().J);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> turn(-M_PI, M_PI);
    double error = 0, expected = 0;
    for (int f = 0; f < kSettle + kWindow; ++f) {
      const int n = f - kSettle + 1;  // frames of H2 so far, this one included
      const cd h = n > 0 ? c.h2 : c.h1;
      std::vector<int16_t> ref(2 * kBins), beam(2 * kBins);
      std::vector<cd> r(kBins), b(kBins);
      for (int k = 0; k < kBins; ++k) {
        const cd v = std::polar(kAmplitude, turn(rng));
        ref[2 * k] = static_cast<int16_t>(std::lround(v.real()));
        ref[2 * k + 1] = static_cast<int16_t>(std::lround(v.imag()));
        r[k] = cd(ref[2 * k], ref[2 * k + 1]);
        const cd u = h * r[k];
        beam[2 * k] = static_cast<int16_t>(std::lround(u.real()));
        beam[2 * k + 1] = static_cast<int16_t>(std::lround(u.imag()));
        b[k] = cd(beam[2 * k], beam[2 * k + 1]);
      }
      const std::vector<int16_t> o = a.frame(beam, ref);
      if (n <= 0) continue;
      const double lag_slow = std::pow(1 - s, n), lag_fast = std::pow(0.5, n);
      const cd w_slow = c.h2 + (c.h1 - c.h2) * lag_slow, w_fast = c.h2 + (c.h1 - c.h2) * lag_fast;
      for (int k = first; k < kBins; ++k) {
        const cd model = 0.5 * (b[k] - w_slow * r[k]) + 0.5 * (b[k] - w_fast * r[k]);
        error += std::norm(cd(o[2 * k], o[2 * k + 1]) - model);
        expected += std::norm(model);
      }
    }
    // The output without stage 2 (the slow cancellation alone) and the fast
    // cancellation alone miss the model by about its own size (within 2 dB
    // of 0 dB here); the combination meets it to the rounding of the
    // statistics.
    ASSERT_GT(expected, 0);
    EXPECT_LT(10 * std::log10(std::max(error, 1e-9) / expected), -25.0);
  }
}

}  // namespace
