// Split mode, the noise estimate, voice activity and the gain rule on
// generated spectra (complex Gaussian noise of a known level per bin).
#include <gtest/gtest.h>

#include <cmath>

#include "ns2_fixture.h"

namespace {

using ns2_test::Ns2Unit;
using ns2_test::shipped_words;
using ns2_test::with;

TEST(Ns2Split, SplitThenSumGivesTheInputOneFrameLate) {
  Ns2Unit u(shipped_words());
  qemoug_ns2_state* st = u.st();
  std::vector<int16_t> aligned(3 * 256), work(512), out(256), previous(256);
  int16_t work_exp = 0;
  int max_error = 0;
  for (int f = 0; f < 12; ++f) {
    u.fill(f % 3 == 0 ? 9000.0 : 2000.0);
    qemo::ns2_qmf_split(st, u.spec.data(), 2, aligned.data(), work.data(), &work_exp);
    qemo::ns2_qmf_sum(work.data(), 128, out.data());
    if (f >= 2) {  // the history's first frames are empty (exponent 0)
      EXPECT_EQ(work_exp, 2);
      for (int i = 0; i < 256; ++i) max_error = std::max(max_error, std::abs(out[i] - previous[i]));
    }
    std::copy(u.spec.begin(), u.spec.begin() + 256, previous.begin());
  }
  EXPECT_LE(max_error, 1);
}

TEST(Ns2Split, FramesOfDifferentExponentsAreAlignedToTheSmallest) {
  Ns2Unit u(shipped_words());
  std::vector<int16_t> aligned(3 * 256), work(512), out(256), previous(256);
  int16_t work_exp = 0;
  const int16_t exps[] = {3, 1, 4, 2, 2};
  for (int f = 0; f < 5; ++f) {
    u.fill(4000.0);
    qemo::ns2_qmf_split(u.st(), u.spec.data(), exps[f], aligned.data(), work.data(), &work_exp);
    qemo::ns2_qmf_sum(work.data(), 128, out.data());
    if (f >= 2) {
      const int16_t smallest = std::min({exps[f - 2], exps[f - 1], exps[f]});
      EXPECT_EQ(work_exp, smallest);
      const int shift = exps[f - 1] - smallest;
      // A shift of a rotated (negated) value rounds the other way: 2 units.
      for (int i = 0; i < 256; ++i) EXPECT_NEAR(out[i], previous[i] >> shift, shift ? 2 : 1) << f << " " << i;
    }
    std::copy(u.spec.begin(), u.spec.begin() + 256, previous.begin());
  }
}

// The noise estimate averaged over engine bins 10..99 (one band alone
// fluctuates by about a decibel), against level steps.
double mean_noise_mb(Ns2Unit& u) {
  double sum = 0;
  for (int b = 10; b < 100; ++b) sum += u.noise_mb(b);
  return sum / 90;
}

TEST(Ns2Noise, EstimateFollowsStepsWithinTheWindow) {
  Ns2Unit up(shipped_words());
  up.run(500, 400.0);
  const double before = mean_noise_mb(up);
  up.run(1500 / 8, 800.0);  // one noise window at +6 dB
  EXPECT_NEAR(mean_noise_mb(up) - before, 602, 100);

  // A fall is followed at once, smoothed by the noise weight: within two
  // sub-windows.
  Ns2Unit down(shipped_words());
  down.run(500, 800.0);
  const double high = mean_noise_mb(down);
  down.run(2 * down.st()->subwin_len, 400.0);
  EXPECT_NEAR(mean_noise_mb(down) - high, -602, 100);
}

TEST(Ns2Noise, SteadyToneIsAbsorbedAndGivesNoVoiceActivity) {
  Ns2Unit u(shipped_words());
  u.run(200, 300.0);
  const int noise_only = u.noise_mb(40);
  // 30 dB above the noise in one bin, steady.
  u.run(800, 300.0, 300.0 * std::sqrt(2.0) * 31.6);
  EXPECT_GT(u.noise_mb(40) - noise_only, 2000) << "the tone became noise";
  int vad_frames = 0;
  for (int i = 0; i < 100; ++i) {
    u.run(1, 300.0, 300.0 * std::sqrt(2.0) * 31.6);
    vad_frames += qemoug_ns2_get_vad(u.st()) > 0;
    EXPECT_EQ(u.st()->flux, 0);
  }
  EXPECT_EQ(vad_frames, 0);
}

TEST(Ns2Noise, StationaryNoiseGivesNoVoiceActivityAfterStartup) {
  for (double rms : {30.0, 300.0, 1000.0}) {
    Ns2Unit u(shipped_words());
    u.run(100, rms);
    int active = 0;
    for (int i = 0; i < 300; ++i) {
      u.run(1, rms);
      active += qemoug_ns2_get_vad(u.st()) > 0;
    }
    EXPECT_EQ(active, 0) << rms;
  }
}

// The gains after the rule, per channel (mB).
std::vector<int> gains(Ns2Unit& u) {
  const int16_t* g = qemo::ns2_buffers(u.st()).chan_work;
  return std::vector<int>(g, g + u.st()->CH);
}

TEST(Ns2Gain, NoiseSettlesAtTheFloorOfItsBand) {
  // Without comfort noise: the floor max(δ + λ + ψ, curve 3).
  Ns2Unit u(with(shipped_words(), {{ns2::kComfort, 0}}));
  u.run(700, 300.0);
  const qemoug_ns2_state& s = *u.st();
  const auto g = gains(u);
  int at_floor = 0;
  for (int ch = 0; ch < s.CH; ++ch) {
    const int band = s.chan_band[ch];
    const int floor = std::max(std::min(s.lambda[band] + 0, 0) + s.psi, static_cast<int>(s.curve3[band]));
    at_floor += g[ch] == floor;
  }
  EXPECT_GE(at_floor, s.CH * 95 / 100);
  EXPECT_EQ(s.psi, lin2mb(mb2lin(-600)));  // the no-speech attenuation in full
}

TEST(Ns2Gain, FloorFollowsTheGainControlsBoost) {
  // No absolute floor and no global floor, so the coupled offset shows.
  const auto words = with(shipped_words(), {{ns2::kFloorDb, -80}, {ns2::kNoSpeechDb, 0}, {ns2::kComfort, 0}});
  std::vector<int> settled[2];
  // 128 << 17 is the clamped initial gain (0x00FF0000 >> 17 = 127), and 4 x.
  const int32_t inputs[2] = {qemo::kInitialSharedGain, 512 << 17};
  for (int i = 0; i < 2; ++i) {
    Ns2Unit u(words);
    u.h.ctx().out[0].ns_gain = inputs[i];
    u.run(700, 300.0);
    settled[i] = gains(u);
  }
  int shifted = 0;
  for (size_t ch = 0; ch < settled[0].size(); ++ch) shifted += settled[1][ch] - settled[0][ch] == -601;
  EXPECT_GE(shifted, static_cast<int>(settled[0].size()) * 95 / 100);
}

// One frame by the module's own steps, keeping the measure ζ that the gain
// rule turns into gains.
std::vector<int> frame_with_measure(Ns2Unit& u, double rms) {
  qemoug_ns2_state* st = u.st();
  qemo::Ns2Buffers& buf = qemo::ns2_buffers(st);
  u.fill(rms);
  int16_t e = 0;
  qemo::ns2_qmf_split(st, u.spec.data(), 0, buf.aligned, buf.work, &e);
  qemo::ns2_estimate(st, buf.work, e);
  std::vector<int> zeta(buf.chan_work, buf.chan_work + st->CH);
  qemo::ns2_gain_rule(st, qemo::kInitialSharedGain);
  return zeta;
}

TEST(Ns2Gain, OnsetJumpsToTheTargetAndOffsetFallsAtTheReleaseRate) {
  // Without look-ahead (median of one frame) the rule acts on each frame's ζ.
  Ns2Unit u(with(shipped_words(), {{ns2::kLookAhead, 0}, {ns2::kComfort, 0}}));
  u.run(400, 100.0);
  const qemoug_ns2_state& s = *u.st();
  int onsets = 0, offsets = 0;
  for (int f = 0; f < 40; ++f) {
    const std::vector<int> before(s.gain_prev, s.gain_prev + s.CH);
    const auto zeta = frame_with_measure(u, f < 20 ? 10000.0 : 100.0);
    for (int ch = 0; ch < s.CH; ++ch) {
      // Isolated channels lose their measure after it was read here.
      const int u_target = zeta[ch] < -8000 ? -16000 : 2 * zeta[ch];
      if (before[ch] == -16000 && u_target > -16000 && s.gain_prev[ch] > -16000) {
        EXPECT_EQ(s.gain_prev[ch], u_target + s.rho_mb) << "onset, channel " << ch;
        ++onsets;
      }
      if (f >= 20 && u_target == -16000 && before[ch] + s.phi_rest_mb > -16000) {
        EXPECT_EQ(s.gain_prev[ch], before[ch] + s.phi_rest_mb) << "offset, channel " << ch;
        ++offsets;
      }
    }
  }
  EXPECT_GE(onsets, s.CH * 9 / 10);
  EXPECT_GE(offsets, s.CH);
}

TEST(Ns2Output, BinsOutsideTheEdgesAreZero) {
  Ns2Unit u(with(shipped_words(), {{ns2::kLowEdgeHz, 300}, {ns2::kUpperEdgeHz, 4000}}));
  for (int i = 0; i < 50; ++i) {
    u.fill(3000.0);
    u.frame();
  }
  // Low bin binsNS(300) = 9 of 256: engine bins 0..3 entirely, upper edge
  // 4000 Hz = engine bin 64.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(u.spec[2 * k], 0) << k;
  for (int k = 64; k < 128; ++k) {
    EXPECT_EQ(u.spec[2 * k], 0) << k;
    EXPECT_EQ(u.spec[2 * k + 1], 0) << k;
  }
}

// Level (dB) of the output spectrum over engine bins [lo, hi).
double level_db(const std::vector<int16_t>& spec, int exp, int lo, int hi) {
  double e = 0;
  for (int k = lo; k < hi; ++k) e += double(spec[2 * k]) * spec[2 * k] + double(spec[2 * k + 1]) * spec[2 * k + 1];
  return 10 * std::log10(e / (hi - lo) + 1e-9) - 6.0206 * exp;
}

// Octave-band levels (dB) of pink-like (6 dB per octave band less) or white
// noise in and out of a settled suppressor with comfort noise.
struct ShapeRun {
  double in_low = 0, in_high = 0, out_low = 0, out_high = 0;
  int zero_bins = 0;
};

ShapeRun run_shaped_noise(int comfort, bool pink) {
  Ns2Unit u(with(shipped_words(), {{ns2::kComfort, comfort}}));
  std::normal_distribution<double> g(0.0, 1.0);
  ShapeRun r;
  for (int f = 0; f < 600; ++f) {
    for (int k = 0; k < 128; ++k) {
      const double a = pink ? 2000.0 / std::sqrt(std::max(k, 4) / 4.0) : 700.0;
      u.spec[2 * k] = static_cast<int16_t>(std::lround(a * g(u.rng)));
      u.spec[2 * k + 1] = static_cast<int16_t>(std::lround(a * g(u.rng)));
    }
    if (f >= 500) {
      r.in_low += level_db(u.spec, 0, 8, 16) / 100;
      r.in_high += level_db(u.spec, 0, 64, 120) / 100;
    }
    u.frame();
    if (f >= 500) {
      r.out_low += level_db(u.spec, u.exp, 8, 16) / 100;
      r.out_high += level_db(u.spec, u.exp, 64, 120) / 100;
      for (int k = 4; k < 127; ++k) r.zero_bins += u.spec[2 * k] == 0 && u.spec[2 * k + 1] == 0;
    }
  }
  return r;
}

TEST(Ns2Comfort, PausesKeepTheNoiseShapeAndLevel) {
  for (int comfort : {1, 2}) {
    const ShapeRun pink = run_shaped_noise(comfort, true), white = run_shaped_noise(comfort, false);
    // The pink tilt against white survives (wide bands read a few dB high
    // for both alike: their level is a maximum over more bins).
    const double tilt_in = (pink.in_low - pink.in_high) - (white.in_low - white.in_high);
    const double tilt_out = (pink.out_low - pink.out_high) - (white.out_low - white.out_high);
    EXPECT_NEAR(tilt_out, tilt_in, 1.5) << "comfort " << comfort;
    EXPECT_NEAR(white.out_low - white.out_high, 0.0, 4.5) << "comfort " << comfort;
    for (const ShapeRun* r : {&pink, &white}) {
      EXPECT_LT(r->zero_bins, 100 * 123 / 50) << "comfort " << comfort;  // no holes (a few exact zeros by chance)
      const double attenuation = r->in_low - r->out_low;
      if (comfort == 1) {
        EXPECT_GT(attenuation, 10.0);
        EXPECT_LT(attenuation, 19.0);  // never beyond the absolute floor by more than 1 dB
      } else {
        EXPECT_GT(attenuation, 3.0);   // pure shaped noise below the noise
      }
    }
  }
}

}  // namespace
