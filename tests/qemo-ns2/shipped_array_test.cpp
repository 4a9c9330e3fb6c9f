// Every shipped image with its suppressor in every output: a quiet talker
// facing a beam, in diffuse pink noise. In the pauses the selected
// beam's noise falls by about the tuned floor against the same image with the
// suppressor bypassed; the gain control's boost, gated by the suppressor's
// voice activity, rises on the quiet talker and never on the noise alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "array_fixture.h"
#include "gain_control.h"

namespace {

using qemo_images::ArrayDescription;
constexpr int kHop = 128;

struct Outcome {
  double pause_energy = 0;  // mean square of the selected output, 0.5 .. 1.5 s
  int32_t largest_boost = 0;
};

Outcome run(const ArrayDescription& a, const std::vector<int16_t>& audio) {
  qemo_test::ArrayEngine e(qemo_images::build_image(a));
  Outcome o;
  if (!e.ok()) return o;
  int n = 0;
  const int mics = static_cast<int>(a.mics.size());
  e.run(audio, mics, 0, audio.size() / mics, [&](int frame) {
    const int beam = qemo_test::selected_beam(e.ctx());
    if (frame >= 62 && frame < 187 && beam >= 0) {
      for (int i = 0; i < kHop; ++i) o.pause_energy += double(e.out()[beam * kHop + i]) * e.out()[beam * kHop + i];
      n += kHop;
    }
    for (int b = 0; b < e.ctx()->outputs; ++b) {
      if (e.ctx()->agc[b] != nullptr) o.largest_boost = std::max(o.largest_boost, e.ctx()->agc[b]->boost_q16);
    }
  });
  o.pause_energy /= std::max(n, 1);
  return o;
}

class Ns2ShippedArray : public ::testing::TestWithParam<size_t> {};

TEST_P(Ns2ShippedArray, PausesLoseTheTunedAmountAndOnlySpeechIsBoosted) {
  const ArrayDescription& shipped = qemo_images::shipped_arrays().at(GetParam());
  ArrayDescription bypass = shipped;
  bypass.tuning.ns2.mode = 2;
  const std::string geometry = qemo_test::write_geometry(shipped);
  // The talker faces a beam: the second where there are several.
  const int azimuth = shipped.beam_azimuth_deg.at(shipped.beam_azimuth_deg.size() > 1 ? 1 : 0);
  const std::string at = "--azimuth " + std::to_string(azimuth);
  // Noise at -40 dBFS: loud enough for the full floor, and its peaks pass
  // the boost's peak gate.
  const auto talker = qemo_test::simulate(geometry, at +
                                          " --duration 5 --lead-silence 1.5 --source speech "
                                          "--source-dbfs -34 --noise pink --snr 6 --seed 12");
  const auto quiet = qemo_test::simulate(geometry, at +
                                         " --duration 5 --lead-silence 1.5 --source speech "
                                         "--source-dbfs -40 --noise pink --snr 15 --seed 13");
  const auto noise = qemo_test::simulate(geometry,
                                         "--duration 5 --source none --source-dbfs -34 --noise pink --snr 6 --seed 12");
  ASSERT_EQ(talker.size(), 5 * 16000 * shipped.mics.size()) << "simulator failed";
  ASSERT_EQ(quiet.size(), talker.size());
  ASSERT_EQ(noise.size(), talker.size());

  // The reduction with the gain control passing (its expander and boost
  // would count twice).
  ArrayDescription on_only = shipped;
  on_only.tuning.agc.mode = 2;
  bypass.tuning.agc.mode = 2;
  const Outcome on = run(on_only, talker), off = run(bypass, talker);
  const double reduction = 10 * std::log10(off.pause_energy / on.pause_energy);
  const double floor_db = -shipped.tuning.ns2.floor_db;
  std::printf("pause noise reduction %.2f dB (floor %.0f dB)\n", reduction, floor_db);
  EXPECT_GT(reduction, floor_db - 6.0);
  EXPECT_LT(reduction, floor_db + 1.0);

  EXPECT_GT(run(shipped, quiet).largest_boost, qemo::kAgcBoostFloorQ16 + (64 << 16)) << "quiet speech is boosted";
  EXPECT_EQ(run(shipped, noise).largest_boost, qemo::kAgcBoostFloorQ16) << "noise alone is never boosted";
}

INSTANTIATE_TEST_SUITE_P(Images, Ns2ShippedArray,
                         ::testing::Range<size_t>(0, qemo_images::shipped_arrays().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           const std::string file = qemo_images::image_file_name(qemo_images::shipped_arrays()[info.param].mic_type);
                           return file.substr(0, file.find('.'));
                         });

}  // namespace
