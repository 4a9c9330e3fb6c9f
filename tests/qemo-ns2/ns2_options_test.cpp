// Noise-suppressor options and controls by their effect on the output and
// the noise estimate: the transient path on a sustained burst, the
// low-frequency attenuation (and its absence at the shipped floor), and the
// three controls the pipeline does not call (freeze of the noise estimate,
// forced suppression of bins, the echo-suppression flag).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ns2_fixture.h"

namespace {

using ns2_test::Ns2Unit;
using ns2_test::shipped_words;
using ns2_test::with;

constexpr int kBins = 128;

// Output power of bins [lo, hi), on the 16-bit scale whatever the exponent.
double power(const Ns2Unit& u, int lo, int hi) {
  double e = 0;
  for (int k = lo; k < hi; ++k) {
    e += std::ldexp(double(u.spec[2 * k]) * u.spec[2 * k] + double(u.spec[2 * k + 1]) * u.spec[2 * k + 1], 2 * u.exp);
  }
  return e;
}

double db(double ratio) { return 10 * std::log10(ratio); }

// A burst of noise 20 dB above a settled background, long enough (160
// frames) for the path's score to pass its threshold: it is no speech (its
// spectral change stays low) and no click. Returns the output power over
// its second half.
double burst_output(Ns2Unit& u, int* activity = nullptr) {
  for (int f = 0; f < 300; ++f) u.run(1, 100.0);
  double out = 0;
  for (int f = 0; f < 160; ++f) {
    u.fill(1000.0);
    u.frame();
    if (f >= 80) out += power(u, 2, 126);
    if (activity != nullptr) *activity = std::max(*activity, u.st()->tr_activity);
  }
  return out;
}

// The path's activity a_t leaves 0 once the score passes 6553, its weight is
// weight x a_t / 2^15, and the blend toward the path's gains (which the burst
// drives to the floor) takes more off the burst the larger the weight, up to
// the absolute floor.
TEST(Ns2Transient, SustainedBurstLiftsThePathWhoseWeightAttenuatesIt) {
  Ns2Unit off(shipped_words());
  const double without_path = burst_output(off);
  double previous = without_path;
  for (int16_t weight : {int16_t{0}, int16_t{2048}, int16_t{4096}, int16_t{32767}}) {
    SCOPED_TRACE("weight " + std::to_string(weight));
    Ns2Unit u(with(shipped_words(), {{ns2::kTransient, 1},
                                      {ns2::kTransientWeight, weight},
                                      {ns2::kTransientDb, -12},
                                      {ns2::kTransientLevelDb, -60},
                                      {ns2::kFloorDb, -80}}));
    int activity = 0;
    const double out = burst_output(u, &activity);
    EXPECT_GT(activity, 8000);
    EXPECT_EQ((int64_t{weight} * u.st()->tr_activity) >> 15, u.st()->tr_weight);
    EXPECT_LE(out, previous * 1.0001);
    previous = out;
  }
  EXPECT_LT(db(previous / without_path), -2.0);
}

// Stationary noise whose bins below 440 Hz are 10 dB louder than the rest:
// below 600 Hz each band whose noise exceeds the level at 600 Hz is taken
// down by slope x excess, the slope (-100 limit) x 2^18 / 23632 / 2^15 =
// 0.677 for a limit of -20 dB, so 6.8 dB here; higher bands are untouched. In
// pauses the gains already sit at the absolute floor, which at the shipped
// -18 dB undoes the extra attenuation entirely.
TEST(Ns2LowFrequency, ExcessNoiseBelowSixHundredHertzIsTakenDownUnlessTheFloorHolds) {
  for (int16_t floor_db : {int16_t{-18}, int16_t{-80}}) {
    SCOPED_TRACE("absolute floor " + std::to_string(floor_db) + " dB");
    std::vector<double> ratio_db(kBins);
    std::vector<std::vector<int16_t>> outputs[2];
    double low[2] = {0, 0}, high[2] = {0, 0};
    for (int on : {0, 1}) {
      Ns2Unit u(with(shipped_words(), {{ns2::kLowFreqDb, on ? -20 : 0}, {ns2::kFloorDb, floor_db}}));
      for (int f = 0; f < 600; ++f) {
        u.fill(1000.0);
        for (int k = 0; k < 7; ++k) {
          u.spec[2 * k] = static_cast<int16_t>(u.spec[2 * k] * 3.162);
          u.spec[2 * k + 1] = static_cast<int16_t>(u.spec[2 * k + 1] * 3.162);
        }
        u.frame();
        if (f < 400) continue;
        outputs[on].push_back(u.spec);
        low[on] += power(u, 1, 7);
        high[on] += power(u, 10, 126);
      }
    }
    if (floor_db == -18) {
      EXPECT_TRUE(outputs[0] == outputs[1]);
    } else {
      EXPECT_NEAR(db(low[1] / low[0]), -6.77, 1.0);
      EXPECT_NEAR(db(high[1] / high[0]), 0.0, 0.1);
    }
  }
}

// Freezing the first hold counters keeps a falling noise estimate where it
// was, freezing the second keeps a rising one; both for as many frames as
// the values say, after which the estimate moves as it would have.
TEST(Ns2Controls, AdaptFreezeHoldsTheNoiseEstimateForItsFrames) {
  struct Case {
    const char* name;
    double before, after;  // noise rms
    int mode;
  } cases[] = {{"falling, first counter", 3000.0, 300.0, 1},
               {"rising, second counter", 300.0, 600.0, 2},
               {"falling, both", 3000.0, 300.0, 3},
               {"rising, both", 300.0, 600.0, 3}};
  constexpr int kBin = 20, kFrozenFrames = 250;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ns2Unit frozen(shipped_words()), free(shipped_words());
    frozen.run(400, c.before);
    free.run(400, c.before);
    const int settled = frozen.noise_mb(kBin);
    ASSERT_EQ(settled, free.noise_mb(kBin));
    const std::vector<int32_t> frames(kBins, kFrozenFrames);
    ASSERT_EQ(0, qemoug_ns2_set_adapt_freeze(frozen.st(), frames.data(), c.mode));
    for (int f = 0; f < kFrozenFrames - 10; ++f) {
      frozen.run(1, c.after);
      free.run(1, c.after);
      ASSERT_NEAR(settled, frozen.noise_mb(kBin), 100) << "frame " << f;
    }
    // The free estimate has followed the change (in millibels) at least
    // half of the way.
    const double change_mb = 2000 * std::log10(c.after / c.before);
    EXPECT_GT(std::abs(free.noise_mb(kBin) - settled), std::abs(change_mb) / 2);
    frozen.run(400, c.after);
    EXPECT_NEAR(frozen.noise_mb(kBin), free.noise_mb(kBin), 150);
  }
}

// Forced suppression: the channels of the marked bins are treated as noise
// (their measure -16000) for the frames given, so a burst 20 dB above the
// background passes elsewhere but is taken down there to the floors the
// background itself gets in a pause; once the counters have run out, those bins pass
// like the others.
TEST(Ns2Controls, SuppressBandForcesItsBinsToTheFloorForItsFrames) {
  Ns2Unit u(shipped_words());
  double in_pause = 0, out_pause = 0;
  for (int f = 0; f < 300; ++f) {
    u.fill(100.0);
    if (f >= 200) in_pause += power(u, 44, 56);
    u.frame();
    if (f >= 200) out_pause += power(u, 44, 56);
  }
  std::vector<int32_t> frames(kBins, 0);
  for (int k = 40; k < 60; ++k) frames[k] = 60;
  ASSERT_EQ(0, qemoug_ns2_set_suppress_band(u.st(), frames.data()));
  // [0] while the counters run, [1] after: input and output of the marked
  // bins and of free bins.
  double in_marked[2] = {}, out_marked[2] = {}, in_free[2] = {}, out_free[2] = {};
  for (int f = 0; f < 120; ++f) {
    const int part = f < 60 ? 0 : 1;
    const bool measured = (f >= 20 && f < 58) || f >= 80;
    u.fill(1000.0);
    if (measured) {
      in_marked[part] += power(u, 44, 56);
      in_free[part] += power(u, 80, 100);
    }
    u.frame();
    if (measured) {
      out_marked[part] += power(u, 44, 56);
      out_free[part] += power(u, 80, 100);
    }
  }
  const double pause_db = db(out_pause / in_pause);
  EXPECT_GT(db(out_free[0] / in_free[0]), pause_db + 6.0);
  // In a pause the floor holds the extra attenuation without speech (w6,
  // -6 dB); the burst in the free bins lifts it, by at most those 6 dB.
  EXPECT_GE(db(out_marked[0] / in_marked[0]), pause_db - 0.5);
  EXPECT_LE(db(out_marked[0] / in_marked[0]), pause_db + 6.5);
  EXPECT_LT(db(out_marked[0] / in_marked[0]), db(out_free[0] / in_free[0]) - 6.0);
  EXPECT_NEAR(db(out_marked[1] / in_marked[1]), db(out_free[1] / in_free[1]), 1.5);
}

// The echo-suppression flag raises the reference of the channel measure by
// 6 dB for the frame it is set before: set before every frame of a burst, the
// burst comes out lower than from a twin without it; the frame clears the
// flag, and only 0 and 1 are accepted.
TEST(Ns2Controls, EsActivityLowersTheBurstAndIsClearedByTheFrame) {
  Ns2Unit flagged(shipped_words()), plain(shipped_words());
  flagged.run(300, 100.0);
  plain.run(300, 100.0);
  double out_flagged = 0, out_plain = 0;
  for (int f = 0; f < 60; ++f) {
    flagged.fill(300.0);
    plain.fill(300.0);
    ASSERT_EQ(0, qemoug_ns2_set_es_activity(flagged.st(), 1));
    flagged.frame();
    plain.frame();
    EXPECT_EQ(0, flagged.st()->es_flag[0]);
    EXPECT_EQ(0, flagged.st()->es_flag[1]);
    out_flagged += power(flagged, 2, 126);
    out_plain += power(plain, 2, 126);
  }
  EXPECT_LT(db(out_flagged / out_plain), -1.0);
  EXPECT_EQ(-1, qemoug_ns2_set_es_activity(flagged.st(), 2));
  EXPECT_EQ(-1, qemoug_ns2_set_es_activity(flagged.st(), -1));
}

}  // namespace
