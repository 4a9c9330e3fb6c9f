// Echo canceller frame behaviour on canceller-only engines: modes, the
// exponent cap, untouched bins, frozen filters in far-end silence, the
// activity decay flag, clipping holds and the per-microphone peak decay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "af_module.h"
#include "synanal.h"

namespace qemo_af_test {
namespace {

using qemo_test::Engine;

constexpr int kBins = 128;  // N/2 at 16 kHz

std::vector<int16_t> random_spectrum(std::mt19937& rng, int amplitude) {
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> s(2 * kBins + 2);
  for (auto& v : s) v = static_cast<int16_t>(d(rng));
  return s;
}

TEST(AfFrame, ModeTwoLeavesSpectrumAndExponentAlone) {
  Direct d(AfBlock{}.set(af::kMode, 2));
  ASSERT_TRUE(d.e.ok());
  std::mt19937 rng(1);
  const auto ref = random_spectrum(rng, 8000);
  for (int f = 0; f < 5; ++f) {
    auto mic = random_spectrum(rng, 8000);
    const auto before = mic;
    int16_t exp = 9;
    d.frame(ref, 2, mic, &exp);
    EXPECT_EQ(mic, before);
    EXPECT_EQ(exp, 9);
  }
}

TEST(AfFrame, ModeOnePassesTheCappedInput) {
  Direct d(AfBlock{}.set(af::kMode, 1));
  ASSERT_TRUE(d.e.ok());
  std::mt19937 rng(2);
  for (int f = 0; f < 40; ++f) {
    const auto ref = random_spectrum(rng, 8000);
    auto mic = random_spectrum(rng, 8000);
    const auto before = mic;
    int16_t exp = 9;
    d.frame(ref, 2, mic, &exp);
    EXPECT_EQ(exp, 6);
    for (int k = 0; k < 2 * kBins; ++k) ASSERT_EQ(mic[k], before[k] >> 3) << f << " " << k;
  }
  EXPECT_GT(d.r()->band_activity, 0);  // everything else ran
}

TEST(AfFrame, SilentReferenceFreezesFiltersAndKeepsTheMicrophone) {
  Direct d(AfBlock{});
  ASSERT_TRUE(d.e.ok());
  std::mt19937 rng(3);
  const std::vector<int16_t> silence(2 * kBins + 2, 0);
  const int32_t l = d.a()->l;
  for (int f = 0; f < 80; ++f) {
    auto mic = random_spectrum(rng, 6000);
    const auto before = mic;
    int16_t exp = 4;
    d.frame(silence, 4, mic, &exp);
    EXPECT_EQ(mic[0], 0);
    EXPECT_EQ(mic[1], 0);  // bin 0 is left out and comes back zero
    for (int k = 2 * (l - 1); k < 2 * kBins; ++k) ASSERT_EQ(mic[k], before[k]) << k;
    // In between: the microphone through its per-bin scale and back.
    // In between: the microphone through its per-bin scale and back, which
    // keeps about 11 bits below the bin's peak.
    for (int k = 2; k < 2 * (l - 1); ++k) ASSERT_NEAR(mic[k], before[k], 8) << f << " " << k;
  }
  EXPECT_EQ(d.r()->band_activity, 0);
  const int32_t coefs = d.a()->m * d.a()->tl + (l - d.a()->m) * d.a()->ts;
  for (int32_t j = 0; j < coefs; ++j) {
    ASSERT_EQ(d.a()->coef[j].re, 0);
    ASSERT_EQ(d.a()->coef[j].im, 0);
  }
  for (int32_t k = 0; k < l; ++k) EXPECT_EQ(d.r()->activity[k], 0);
}

TEST(AfFrame, ActivityDropsOrDecaysInSilence) {
  for (bool decay : {false, true}) {
    Direct d(AfBlock{}.set(af::kFlags, decay ? 0x1A : 0x12));
    ASSERT_TRUE(d.e.ok());
    std::mt19937 rng(4);
    const std::vector<int16_t> silence(2 * kBins + 2, 0);
    for (int f = 0; f < 30; ++f) {
      auto mic = random_spectrum(rng, 3000);
      int16_t exp = 3;
      d.frame(random_spectrum(rng, 12000), 3, mic, &exp);
    }
    const int16_t step = d.r()->activity_step;
    EXPECT_EQ(d.r()->band_activity, 32767) << decay;  // saturated after 13 active frames
    auto mic = random_spectrum(rng, 3000);
    int16_t exp = 3;
    d.frame(silence, 3, mic, &exp);
    EXPECT_EQ(d.r()->band_activity, decay ? 32767 - step : 0) << decay;
    EXPECT_EQ(d.r()->band_activity_noreset, 32767 - step) << decay;
  }
}

TEST(AfFrame, StaticFrameCancelsWithTheLearntFilterWithoutAdapting) {
  Direct d(AfBlock{}.set(af::kBandEdgeHz, 7750));  // single band: the static variant's blocks
  ASSERT_TRUE(d.e.ok());
  std::mt19937 rng(8);
  auto echo_of = [](const std::vector<int16_t>& ref) {
    std::vector<int16_t> mic(ref.size());
    for (size_t k = 0; k < ref.size(); ++k) mic[k] = static_cast<int16_t>(ref[k] / 2);
    return mic;
  };
  for (int f = 0; f < 300; ++f) {
    const auto ref = random_spectrum(rng, 4000);
    auto mic = echo_of(ref);
    int16_t exp = 0;
    d.frame(ref, 0, mic, &exp);
  }
  qemoug_context* ctx = d.e.ctx();
  const int32_t coefs = d.a()->l * d.a()->tl;
  const std::vector<qemo::cplx16> learnt(d.a()->coef, d.a()->coef + coefs);
  double echo = 0.0, residual = 0.0;
  for (int f = 0; f < 10; ++f) {
    const auto ref = random_spectrum(rng, 4000);
    auto mic = echo_of(ref);
    const auto before = mic;
    int16_t exp = 0;
    qemoug_af_reference_process_mono(ctx, nullptr, ref.data(), d.a(), d.r(), 0);
    qemoug_af_process_frame_static(ctx, mic.data(), mic.data(), d.a(), d.r(), &exp, &exp);
    for (int k = 4; k < 2 * (d.a()->l - 1); ++k) {
      echo += double(before[k]) * before[k];
      residual += double(mic[k]) * mic[k];
    }
  }
  EXPECT_LT(10 * std::log10(residual / echo), -20.0);
  for (int32_t j = 0; j < coefs; ++j) {
    ASSERT_EQ(d.a()->coef[j].re, learnt[j].re) << j;
    ASSERT_EQ(d.a()->coef[j].im, learnt[j].im) << j;
  }
}

// Two microphones through the whole engine: the clipping hold of one
// microphone's filter, and peaks that decay on every microphone.
struct TwoMics {
  TwoMics() : e(af_image(AfBlock{}, 2)) {}
  void frame(std::mt19937& rng, double ref_amp, double mic0_amp, double mic1_amp) {
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<int16_t> mic(2 * 128), ref(128), out(128);
    for (int n = 0; n < 128; ++n) {
      ref[n] = static_cast<int16_t>(std::clamp(g(rng) * ref_amp, -32768.0, 32767.0));
      mic[n] = static_cast<int16_t>(std::clamp(ref[n] * mic0_amp, -32768.0, 32767.0));
      mic[128 + n] = static_cast<int16_t>(std::clamp(ref[n] * mic1_amp, -32768.0, 32767.0));
    }
    qemoug_status st;
    qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data());
  }
  Engine e;
};

TEST(AfFrame, ClippingHoldsOnlyTheClippingMicrophonesFilter) {
  TwoMics t;
  ASSERT_TRUE(t.e.ok());
  std::mt19937 rng(5);
  for (int f = 0; f < 40; ++f) t.frame(rng, 3000, 0.5, 0.5);
  const qemoug_context* ctx = t.e.ctx();
  const qemoug_af_filter_state* a0 = ctx->af_filter_ref1[0];
  const qemoug_af_filter_state* a1 = ctx->af_filter_ref1[1];
  ASSERT_EQ(ctx->af_ref[0]->band_activity_noreset, 32767);
  t.frame(rng, 3000, 0.5, 40.0);  // microphone 1 clips
  EXPECT_EQ(a1->clip_hold, 26);   // full activity x (26 + 1) frames, >> 15
  EXPECT_EQ(a0->clip_hold, 0);
  // Coefficients at true scale (they are rescaled with the exponents).
  auto true_coefs = [&](const qemoug_af_filter_state* a) {
    std::vector<std::complex<double>> w;
    for (int32_t k = 0; k < a->l; ++k) {
      const qemo::AfBand b = qemo::af_band_of(const_cast<qemoug_af_filter_state*>(a), ctx->af_ref[0], k);
      const double s = std::ldexp(1.0, ctx->af_ref[0]->exponent[k] - a->mic_exponent[k]);
      for (int32_t j = 0; j < b.taps; ++j) w.emplace_back(b.coef[j].re * s, b.coef[j].im * s);
    }
    return w;
  };
  auto moved = [](const std::vector<std::complex<double>>& x, const std::vector<std::complex<double>>& y) {
    double d = 0, n = 0;
    for (size_t j = 0; j < x.size(); ++j) {
      d += std::norm(x[j] - y[j]);
      n += std::norm(x[j]);
    }
    return d / n;
  };
  const auto held = true_coefs(a1), free_before = true_coefs(a0);
  for (int f = 0; f < 20; ++f) t.frame(rng, 3000, 0.5, 0.5);
  EXPECT_EQ(a1->clip_hold, 6);
  // Held: rescaled at most (a right shift drops low bits); free: adapting.
  EXPECT_LT(moved(held, true_coefs(a1)), 1e-3);
  EXPECT_GT(moved(free_before, true_coefs(a0)), 1e-2);
}

TEST(AfFrame, EveryMicrophoneDecaysItsPeaksAfterALoudStretch) {
  TwoMics t;
  ASSERT_TRUE(t.e.ok());
  std::mt19937 rng(6);
  for (int f = 0; f < 40; ++f) t.frame(rng, 3000, 2.0, 2.0);
  const qemoug_context* ctx = t.e.ctx();
  const int16_t loud0 = ctx->af_filter_ref1[0]->mic_peak[40];
  // The whole scene 20 dB quieter: peaks decay once a history passes
  // without any change, on every microphone alike.
  for (int f = 0; f < 200; ++f) t.frame(rng, 300, 2.0, 2.0);
  const int16_t quiet0 = ctx->af_filter_ref1[0]->mic_peak[40];
  EXPECT_LT(quiet0, loud0 * 0.8);
  for (int k = 0; k < ctx->af_filter_ref1[0]->l; ++k) {
    ASSERT_EQ(ctx->af_filter_ref1[1]->mic_peak[k], ctx->af_filter_ref1[0]->mic_peak[k]) << k;
    ASSERT_EQ(ctx->af_filter_ref1[1]->mic_exponent[k], ctx->af_filter_ref1[0]->mic_exponent[k]) << k;
  }
}

}  // namespace
}  // namespace qemo_af_test
