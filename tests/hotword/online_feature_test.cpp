// Online feature extraction: framing positions, streaming equals whole-signal
// (bit-identical with dither 0), rate checks, clean-up, dither, pre-emphasis
// and the refusal of settings that cannot frame anything.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mfcc-lib/src/online_feature/dither.h"
#include "mfcc-lib/src/online_feature/online_feature_computer.h"

namespace ostrel::mfcc {
namespace {

MfccOptions NoDither(FrameExtractionOptions f = {}) { return MfccOptions().with_frame_options(f.with_dither(0.0f)); }

std::vector<float> Signal(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 2000.0f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = std::round(g(rng) + 6000.0f * std::sin(0.05f * static_cast<float>(i)));
  return x;
}

OnlineFeatureComputer Make(const MfccOptions& o) {
  auto c = OnlineFeatureComputer::create(o);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().Pretty());
  return std::move(c).value();
}

// Feeds x in chunks whose sizes come from `next_size`; returns all rows.
template <class F>
std::vector<std::vector<float>> Feed(OnlineFeatureComputer& c, const std::vector<float>& x, F next_size) {
  std::vector<std::vector<float>> rows;
  for (size_t pos = 0; pos < x.size();) {
    const size_t n = std::min(next_size(), x.size() - pos);
    auto r = c.accept_wave_form(16000, std::span<const float>(x.data() + pos, n));
    EXPECT_TRUE(r.ok());
    if (r.value()) {
      for (size_t i = 0; i < r.value()->rows(); ++i) {
        auto row = r.value()->row(i);
        rows.emplace_back(row.begin(), row.end());
      }
    }
    pos += n;
  }
  return rows;
}

TEST(OnlineFeatures, StreamingIsBitIdenticalToWholeSignal) {
  const std::vector<float> x = Signal(16000, 11);
  // With snip_edges (the engine's setting) frames lie wholly inside the
  // stream; without it each call's first frame reflects at the start of the
  // pending samples, so only snip_edges is cut independently of the calls.
  // (A shift longer than the window drops the short remainder of a call, see
  // FramingPositions, so the shifts here stay within the window.)
  for (uint32_t shift_ms : {10u, 25u}) {
    const MfccOptions o = NoDither(FrameExtractionOptions().with_frame_shift_ms(shift_ms));
    OnlineFeatureComputer whole = Make(o);
    const auto want = Feed(whole, x, [&] { return x.size(); });
    ASSERT_GE(want.size(), 33u);
    for (size_t chunk : {1, 159, 160, 399, 640}) {
      OnlineFeatureComputer c = Make(o);
      EXPECT_EQ(Feed(c, x, [&] { return chunk; }), want) << "chunk " << chunk << " shift " << shift_ms;
    }
    const uint32_t seed = 20261212;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(0, 1000);
    OnlineFeatureComputer c = Make(o);
    EXPECT_EQ(Feed(c, x, [&] { return size(rng); }), want) << "random chunks, seed " << seed;
  }
}

TEST(OnlineFeatures, FramingPositions) {
  OnlineFeatureComputer c = Make(NoDither());
  const std::vector<float> x = Signal(720, 1);
  auto r = c.accept_wave_form(16000, std::span<const float>(x.data(), 399));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  r = c.accept_wave_form(16000, std::span<const float>(x.data() + 399, 1));
  ASSERT_TRUE(r.ok() && r.value().has_value());
  EXPECT_EQ(r.value()->rows(), 1u);
  EXPECT_EQ(c.pending_samples(), 240u);

  OnlineFeatureComputer d = Make(NoDither());
  r = d.accept_wave_form(16000, x);
  ASSERT_TRUE(r.ok() && r.value().has_value());
  EXPECT_EQ(r.value()->rows(), 3u);
  EXPECT_EQ(r.value()->cols(), 13u);
  EXPECT_EQ(d.pending_samples(), 240u);

  // Shift longer than the window: the next frame would start past the pending
  // samples, so all of them are dropped.
  OnlineFeatureComputer e = Make(NoDither(FrameExtractionOptions().with_frame_length_ms(10).with_frame_shift_ms(20)));
  r = e.accept_wave_form(16000, std::span<const float>(x.data(), 200));
  ASSERT_TRUE(r.ok() && r.value().has_value());
  EXPECT_EQ(r.value()->rows(), 1u);
  EXPECT_EQ(e.pending_samples(), 0u);

  const FrameExtractionOptions no_snip = FrameExtractionOptions().with_snip_edges(false);
  EXPECT_EQ(no_snip.first_sample_of_frame(0), -120);
  EXPECT_EQ(no_snip.compute_number_of_frames(720, true), 5);
  EXPECT_EQ(no_snip.compute_number_of_frames(720, false), 3);
  EXPECT_EQ(FrameExtractionOptions().compute_number_of_frames(399, true), 0);
}

TEST(OnlineFeatures, RateEmptyCallsAndCleanUp) {
  OnlineFeatureComputer c = Make(NoDither());
  const std::vector<float> x = Signal(1000, 2);
  auto r = c.accept_wave_form(8000, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Sampling frequency mismatch: 8000, 16000");
  r = c.accept_wave_form(16000, {});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_EQ(c.pending_samples(), 0u);

  ASSERT_TRUE(c.accept_wave_form(16000, std::span<const float>(x.data(), 300)).ok());
  EXPECT_EQ(c.pending_samples(), 300u);
  ASSERT_TRUE(c.clean_up().ok());
  EXPECT_EQ(c.pending_samples(), 0u);
  auto after = c.accept_wave_form(16000, x);
  OnlineFeatureComputer fresh = Make(NoDither());
  auto want = fresh.accept_wave_form(16000, x);
  ASSERT_TRUE(after.ok() && want.ok());
  EXPECT_EQ(*after.value(), *want.value());
}

TEST(OnlineFeatures, DitherDrawsFromTheThreadSource) {
  const std::vector<float> x = Signal(800, 3);
  const MfccOptions o = MfccOptions();  // dither 1.0
  auto run = [&] {
    OnlineFeatureComputer c = Make(o);
    return *c.accept_wave_form(16000, x).value();
  };
  seed_dither_for_this_thread(5);
  const MatrixF32 a = run();
  seed_dither_for_this_thread(5);
  const MatrixF32 b = run();
  const MatrixF32 c = run();
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(OnlineFeatures, PreEmphasis) {
  // Coefficient 1 on a ramp with a rectangular window, no DC removal, raw
  // energy: x[0] becomes 0 and x[i] becomes 1, so the nominal energy of the
  // frame is 399.
  const FrameExtractionOptions f = FrameExtractionOptions()
                                       .with_dither(0)
                                       .with_preemph_coeff(1.0f)
                                       .with_remove_dc_offset(false)
                                       .with_window_kind(WindowKind::Rectangular);
  OnlineFeatureComputer c = Make(MfccOptions().with_frame_options(f).with_log_energy_strategy(LogEnergyStrategy::Nominal));
  std::vector<float> ramp(400);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) + 7.0f;
  auto r = c.accept_wave_form(16000, ramp);
  ASSERT_TRUE(r.ok() && r.value().has_value());
  EXPECT_FLOAT_EQ((*r.value())(0, 0), std::log(399.0f));

  // Out-of-range coefficients fail once a frame completes; the frames' samples
  // are dropped all the same, so a failing stream does not grow.
  for (float bad : {1.5f, -0.1f, std::nanf("")}) {
    OnlineFeatureComputer e = Make(NoDither(FrameExtractionOptions().with_preemph_coeff(bad)));
    auto quiet = e.accept_wave_form(16000, std::span<const float>(ramp.data(), 100));
    EXPECT_TRUE(quiet.ok());
    for (int i = 0; i < 50; ++i) {
      auto fail = e.accept_wave_form(16000, ramp);
      ASSERT_FALSE(fail.ok());
      EXPECT_EQ(fail.error().message(), "Preemphasize coeff should be between 0 and 1");
    }
    EXPECT_LT(e.pending_samples(), 400u);
  }
}

TEST(OnlineFeatures, RefusesSettingsThatCannotFrame) {
  const FrameExtractionOptions f;
  EXPECT_FALSE(OnlineFeatureComputer::create(NoDither(f.with_frame_length_ms(0))).ok());
  EXPECT_FALSE(OnlineFeatureComputer::create(NoDither(f.with_sample_freq(999).with_frame_length_ms(1))).ok());
  auto zero_shift = OnlineFeatureComputer::create(NoDither(f.with_frame_shift_ms(0)));
  ASSERT_FALSE(zero_shift.ok());
  EXPECT_NE(zero_shift.error().message().find("Frame shift"), std::string::npos);
  EXPECT_FALSE(OnlineFeatureComputer::create(NoDither(f.with_frame_length_ms(100000))).ok());
  // Errors of the MFCC computer come through unchanged.
  auto bins = OnlineFeatureComputer::create(MfccOptions().with_mel_options(MelBanksOptions().with_num_bins(2)));
  ASSERT_FALSE(bins.ok());
  EXPECT_EQ(bins.error().message(), "MelBank: Must have at least 3 mel bins");
}

}  // namespace
}  // namespace ostrel::mfcc
