// The post-processor's post stages, input gain, steering angle and update
// flags on a coherent source: a beam that is 0.5 e^(-0.3i) (an interferer)
// or 0.5 e^(0.3i) times its reference beam in every bin. Stages that keep the
// cancellation must take it off; stages that output the fixed combination
// must give what that combination of the two inputs is, computed here in
// double precision from the same spectra.
#include <gtest/gtest.h>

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
// per bin: below the first bin where the bound exceeds the interferer's 0.3
// rad the weight cannot reach it. The reductions are measured above it.
int first_unbounded_bin() {
  int k = 1;
  while (4 * axis_phase(k) <= 0.3) ++k;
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

}  // namespace
