// Tone protection, noise shaping and the transient path on generated
// spectra: each against the same input without it.
#include <gtest/gtest.h>

#include <cmath>

#include "ns2_fixture.h"

namespace {

using ns2_test::Ns2Unit;
using ns2_test::shipped_words;
using ns2_test::with;

double bin_power_db(const Ns2Unit& u, int k) {
  const double re = u.spec[2 * k], im = u.spec[2 * k + 1];
  return 10 * std::log10(re * re + im * im + 1e-9) - 6.0206 * u.exp;
}

// Mean output power (dB) of engine bin k and of bins 20..100 without it,
// over the last 100 of 900 frames of noise with a steady tone in bin k.
std::pair<double, double> tone_run(const std::vector<int16_t>& words, int k, double tone) {
  Ns2Unit u(words);
  double at_tone = 0, elsewhere = 0;
  for (int f = 0; f < 900; ++f) {
    u.fill(200.0, tone, k);
    u.frame();
    if (f < 800) continue;
    at_tone += std::pow(10.0, bin_power_db(u, k) / 10) / 100;
    for (int b = 20; b < 100; ++b) {
      if (std::abs(b - k) > 3) elsewhere += std::pow(10.0, bin_power_db(u, b) / 10) / 100 / 74;
    }
  }
  return {10 * std::log10(at_tone), 10 * std::log10(elsewhere)};
}

TEST(Ns2Tone, ProtectionPassesASteadyToneThatWouldBecomeNoise) {
  const int k = 20;
  const double tone = 200.0 * std::sqrt(2.0) * 31.6;  // 30 dB above the noise in its bin
  const double input_db = 20 * std::log10(tone);
  const auto plain = tone_run(shipped_words(), k, tone);
  const auto kept = tone_run(with(shipped_words(), {{ns2::kToneDb, 10}}), k, tone);
  EXPECT_LT(plain.first, input_db - 10.0) << "without protection the tone is absorbed";
  EXPECT_NEAR(kept.first, input_db, 1.5);
  EXPECT_NEAR(kept.second, plain.second, 1.0) << "the noise around it is suppressed alike";
}

TEST(Ns2Tone, NoiseShapingLowersTheResidualByAtMostItsDepth) {
  const auto plain = tone_run(shipped_words(), 30, 0.0);
  const auto shaped = tone_run(with(shipped_words(), {{ns2::kToneDb, -10}}), 30, 0.0);
  EXPECT_LE(shaped.second, plain.second + 0.5);
  EXPECT_GE(shaped.second, plain.second - 10.5);
  Ns2Unit u(with(shipped_words(), {{ns2::kToneDb, -10}}));
  u.run(400, 200.0);
  for (int k = 0; k < u.st()->E; ++k) {
    EXPECT_LE(u.st()->shaping[k], 0) << k;
    EXPECT_GE(u.st()->shaping[k], -1000) << k;
  }
}

TEST(Ns2Transient, QuietWithoutTransientsAndBoundedWithClicks) {
  // Stationary noise: after start-up (where channel limits may still fall)
  // the path is never active and the output is that of the suppressor
  // without it.
  const auto path = with(shipped_words(), {{ns2::kTransient, 1},
                                           {ns2::kTransientWeight, 16384},
                                           {ns2::kTransientDb, -12},
                                           {ns2::kTransientLevelDb, -60}});
  Ns2Unit with_path(path), without(shipped_words());
  for (int f = 0; f < 400; ++f) {
    with_path.fill(300.0);
    without.fill(300.0);
    with_path.frame();
    without.frame();
    if (f >= 100) {
      ASSERT_EQ(with_path.spec, without.spec) << "frame " << f;
    }
  }
  EXPECT_EQ(with_path.st()->tr_activity, 0);
  // Clicks (one loud frame in 30) and speech-like bursts: gains stay within
  // their bounds and the state within its ranges.
  for (int f = 0; f < 600; ++f) {
    const bool click = f % 30 == 0, burst = (f / 40) % 2 == 1;
    with_path.fill(click ? 12000.0 : burst ? 3000.0 : 300.0);
    with_path.frame();
    const auto* st = with_path.st();
    ASSERT_GE(st->tr_score, 0);
    ASSERT_LE(st->tr_score, 32767);
    ASSERT_GE(st->tr_activity, 0);
    for (int ch = 0; ch < st->CH; ++ch) ASSERT_LE(qemo::ns2_buffers(with_path.st()).chan_work[ch], 0);
  }
}

}  // namespace
