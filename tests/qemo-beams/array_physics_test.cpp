// The shipped images on a simulated array: every directional beam of every
// geometry peaks toward its azimuth and follows a float delay-and-sum model;
// a talker after a quiet background makes the multiplexer pick the nearest
// beam; the background freeze holds for 800 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "array_fixture.h"
#include "beam_levels.h"

namespace {

using qemo_images::ArrayDescription;
using qemo_test::ArrayEngine;

constexpr int kRate = 16000;
constexpr int kHop = 128;

double circular_distance_deg(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

struct PatternCase {
  int mic_type;
  double sweep_end_deg;  // linear arrays are mirror-symmetric: 0..180 suffices
};

// ctest lists each case by this text, not by the case's bytes.
void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << "array" << c.mic_type << "_to" << c.sweep_end_deg << "deg";
}

class BeamPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(BeamPatterns, PeakAtTheirAzimuthAndMatchTheFloatModel) {
  // The beamformer alone is measured: the noise suppressor and the
  // post-processor pass the beam through.
  ArrayDescription a = qemo_images::shipped_arrays()[GetParam().mic_type];
  a.tuning.ns2.mode = 2;
  a.tuning.adm.mode = 2;
  const std::string geometry = qemo_test::write_geometry(a);
  // The level readout is the mean band power of the last level window: in
  // each segment, the frames whose window still reaches back into the
  // previous direction are skipped, and at least 200 ms are measured.
  const auto& lv = a.tuning.levels;
  const int settle_frames = std::max(25, lv.level_window_ms / 8);
  const double step = 10.0, segment_s = 0.8;
  ASSERT_LE(settle_frames + 25, static_cast<int>(segment_s * kRate) / kHop) << "segments too short to measure";
  std::ostringstream sweep;
  sweep << "--sweep 0:" << GetParam().sweep_end_deg << ":" << step << " --duration " << segment_s
        << " --source noise --source-dbfs -20 --sensor-dbfs -75 --seed 21 --same-seed";
  const auto audio = qemo_test::simulate(geometry, sweep.str());
  const int mics = static_cast<int>(a.mics.size()), beams = static_cast<int>(a.beam_azimuth_deg.size());
  const size_t seg = static_cast<size_t>(segment_s * kRate);
  const int segments = static_cast<int>(audio.size() / mics / seg);
  ASSERT_GT(segments, 10) << "simulator failed";

  // Engine: mean band power (from the level readout) over the settled part
  // of every segment, per beam.
  ArrayEngine e(qemo_images::build_image(a));
  ASSERT_TRUE(e.ok());
  std::vector<std::vector<double>> engine_db(beams, std::vector<double>(segments));
  std::vector<int16_t> above(beams), level(beams), bkg(beams), held(beams);
  for (int s = 0; s < segments; ++s) {
    std::vector<double> sum(beams, 0.0);
    int n = 0;
    e.run(audio, mics, s * seg, seg, [&](int frame) {
      if (frame < settle_frames) return;
      qemoug_status st;
      qemoug_bli_get(&st, e.handle(), above.data(), level.data(), bkg.data(), held.data());
      for (int b = 0; b < beams; ++b) sum[b] += std::pow(10.0, level[b] / 1000.0);
      ++n;
    });
    for (int b = 0; b < beams; ++b) engine_db[b][s] = 10.0 * std::log10(sum[b] / n);
  }

  const int lo = lv.band_lo_hz * 2 / 125, hi = lv.band_hi_hz * 2 / 125;
  for (int b = 0; b < beams; ++b) {
    const int16_t az = a.beam_azimuth_deg[b];
    std::ostringstream args;
    args << "pattern --plain --geometry " << geometry << " --steer "
         << (az == qemo_images::kNoAzimuth ? std::string("none") : std::to_string(az)) << " --lo " << lo
         << " --hi " << hi << " --weights " << lv.weight_lo_q15 / 32768.0 << "," << lv.weight_hi_q15 / 32768.0
         << " --azimuths 0:" << GetParam().sweep_end_deg << ":" << step;
    const auto model = qemo_test::reference(args.str());
    ASSERT_EQ(static_cast<int>(model.size()), segments);
    const double engine_max = *std::max_element(engine_db[b].begin(), engine_db[b].end());
    const double model_max = *std::max_element(model.begin(), model.end());
    double worst = 0.0;
    for (int s = 0; s < segments; ++s) {
      worst = std::max(worst, std::fabs((engine_db[b][s] - engine_max) - (model[s] - model_max)));
    }
    EXPECT_LT(worst, 1.0) << qemo_images::image_file_name(a.mic_type) << " beam " << b;
    if (az == qemo_images::kNoAzimuth) continue;
    const int peak = static_cast<int>(std::max_element(engine_db[b].begin(), engine_db[b].end()) - engine_db[b].begin());
    EXPECT_LE(circular_distance_deg(peak * step, az), 15.0)
        << qemo_images::image_file_name(a.mic_type) << " beam " << b << " peaks at " << peak * step;
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, BeamPatterns,
                         ::testing::Values(PatternCase{0, 360.0}, PatternCase{1, 190.0}, PatternCase{2, 190.0},
                                           PatternCase{3, 360.0}));

// Nearest directional beam to an azimuth, and the distance in beam steps
// between two directional beams of a ring.
int nearest_beam(const ArrayDescription& a, double az) {
  int best = -1;
  for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
    if (a.beam_azimuth_deg[b] == qemo_images::kNoAzimuth) continue;
    if (best < 0 || circular_distance_deg(a.beam_azimuth_deg[b], az) < circular_distance_deg(a.beam_azimuth_deg[best], az)) {
      best = static_cast<int>(b);
    }
  }
  return best;
}

TEST(TalkerDirection, MultiplexerPicksTheNearestBeamAfterAQuietBackground) {
  const ArrayDescription& a = qemo_images::shipped_arrays()[0];  // circular, 6 microphones, 7 beams
  const std::string geometry = qemo_test::write_geometry(a);
  const double lead_s = 1.5, segment_s = 3.5;
  const auto audio = qemo_test::simulate(
      geometry, "--sweep 0:360:30 --duration 3.5 --lead-silence 1.5 --source speech --source-dbfs -26 "
                "--diffuse-dbfs -50 --sensor-dbfs -65 --seed 40");
  const int mics = 6, beams = 7, ring = 6;
  const size_t seg = static_cast<size_t>(segment_s * kRate);
  ASSERT_EQ(audio.size(), 12 * seg * mics) << "simulator failed";
  const int onset = static_cast<int>(lead_s * kRate / kHop);
  for (int s = 0; s < 12; ++s) {
    const double az = 30.0 * s;
    ArrayEngine e(qemo_images::build_image(a));
    ASSERT_TRUE(e.ok());
    std::vector<int16_t> above(beams), level(beams), bkg(beams), held(beams), bkg_at_onset(beams);
    std::vector<double> talk_power(beams, 0.0);
    e.run(audio, mics, s * seg, seg, [&](int frame) {
      qemoug_status st;
      qemoug_bli_get(&st, e.handle(), above.data(), level.data(), bkg.data(), held.data());
      if (frame == onset - 1) bkg_at_onset = bkg;
      if (frame >= onset) {
        for (int b = 0; b < beams; ++b) talk_power[b] += std::pow(10.0, level[b] / 1000.0);
      }
    });
    const int chosen = qemoug_get_beammux_chan_real(e.handle());
    const int want = nearest_beam(a, az);
    ASSERT_GE(chosen, 0);
    ASSERT_LT(chosen, ring) << "azimuth " << az << ": still on the whole-array beam";
    const int off = std::min((chosen - want + ring) % ring, (want - chosen + ring) % ring);
    EXPECT_LE(off, 1) << "azimuth " << az << ": chose beam " << chosen << ", nearest " << want;
    // The chosen beam carries the talker loudest: exactly so when the talker
    // faces a beam, within a decibel when it stands between two.
    const int loudest = static_cast<int>(std::max_element(talk_power.begin(), talk_power.begin() + ring) - talk_power.begin());
    if (s % 2 == 0) {
      EXPECT_EQ(chosen, want) << "azimuth " << az;
      EXPECT_EQ(chosen, loudest) << "azimuth " << az;
    } else {
      EXPECT_LT(10.0 * std::log10(talk_power[loudest] / talk_power[chosen]), 1.0) << "azimuth " << az;
    }
    // The background had settled on the quiet room before the talker.
    for (int b = 0; b < beams; ++b) EXPECT_LT(bkg_at_onset[b], level[b]) << "azimuth " << az << " beam " << b;
  }
}

TEST(TalkerDirection, ReverberantRoomKeepsTheChoiceWithinOneBeam) {
  // The same talker in a small room (image sources up to third order, walls
  // reflecting 0.6), 1.5 m away, facing each ring beam in turn.
  const ArrayDescription& a = qemo_images::shipped_arrays()[0];
  const std::string geometry = qemo_test::write_geometry(a);
  const auto audio = qemo_test::simulate(
      geometry, "--sweep 0:360:60 --duration 3.5 --lead-silence 1.5 --source speech --source-dbfs -26 "
                "--diffuse-dbfs -50 --sensor-dbfs -65 --reverb --seed 60");
  const int mics = 6, ring = 6;
  const size_t seg = static_cast<size_t>(3.5 * kRate);
  ASSERT_EQ(audio.size(), 6 * seg * mics) << "simulator failed";
  int exact = 0;
  for (int s = 0; s < 6; ++s) {
    const double az = 60.0 * s;
    ArrayEngine e(qemo_images::build_image(a));
    ASSERT_TRUE(e.ok());
    e.run(audio, mics, s * seg, seg, [](int) {});
    const int chosen = qemoug_get_beammux_chan_real(e.handle());
    const int want = nearest_beam(a, az);
    ASSERT_GE(chosen, 0);
    ASSERT_LT(chosen, ring) << "azimuth " << az << ": still on the whole-array beam";
    const int off = std::min((chosen - want + ring) % ring, (want - chosen + ring) % ring);
    EXPECT_LE(off, 1) << "azimuth " << az << ": chose beam " << chosen << ", nearest " << want;
    exact += off == 0;
  }
  EXPECT_GE(exact, 4);
}

TEST(TalkerDirection, FreezeHoldsEveryBackgroundForEightHundredMilliseconds) {
  const ArrayDescription& a = qemo_images::shipped_arrays()[3];  // circular, 4 microphones, 9 beams
  const std::string geometry = qemo_test::write_geometry(a);
  const auto audio = qemo_test::simulate(
      geometry, "--azimuth 100 --duration 4 --lead-silence 1.5 --source speech --source-dbfs -20 "
                "--diffuse-dbfs -50 --sensor-dbfs -65 --seed 8");
  const int mics = 4, beams = 9;
  ASSERT_EQ(audio.size(), static_cast<size_t>(4 * kRate * mics)) << "simulator failed";
  ArrayEngine e(qemo_images::build_image(a));
  ASSERT_TRUE(e.ok());
  const int onset = static_cast<int>(1.5 * kRate / kHop);
  std::vector<int16_t> above(beams), level(beams), bkg(beams), held(beams), frozen(beams);
  int moved_after = -1;
  e.run(audio, mics, 0, audio.size() / mics, [&](int frame) {
    qemoug_status st;
    if (frame == onset - 1) {
      qemoug_bli_bkg_freeze(&st, e.handle(), 800);  // the wake word starts
      EXPECT_EQ(st.code, QEMOUG_OK);
    }
    qemoug_bli_get(&st, e.handle(), above.data(), level.data(), bkg.data(), held.data());
    if (frame == onset - 1) frozen = bkg;
    if (frame >= onset - 1 && frame < onset - 1 + 100) {
      for (int b = 0; b < beams; ++b) ASSERT_EQ(bkg[b], frozen[b]) << "frame " << frame << " beam " << b;
    }
    if (moved_after < 0 && frame >= onset - 1 + 100 && bkg != frozen) moved_after = frame - (onset - 1);
  });
  // The talker raised the levels well above the frozen background, which
  // then starts to track again.
  EXPECT_GE(moved_after, 100);
  EXPECT_LT(moved_after, 140);
}

}  // namespace
