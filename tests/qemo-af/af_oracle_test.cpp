// Subband oracle, no filter bank: random reference spectra, and microphone
// bins made as Σ_j X[t - j] conj(W_true[j]) over known per-bin paths shorter
// than the filters. The canceller's output is then the residual echo of
// every bin, measured against the echo itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <random>

#include "af_module.h"

namespace qemo_af_test {
namespace {

using cd = std::complex<double>;
constexpr int kBins = 128;
constexpr int kPathTaps = 8;  // shorter than both bands' filters (26, 14)

struct Oracle {
  explicit Oracle(uint32_t seed, const AfBlock& block = AfBlock{}) : e(af_image(block)), rng(seed) {
    std::normal_distribution<double> g(0.0, 1.0);
    paths.assign(kBins, std::vector<cd>(kPathTaps));
    for (auto& p : paths) {
      for (int j = 0; j < kPathTaps; ++j) p[j] = cd(g(rng), g(rng)) * 0.25 * std::exp(-0.4 * j);
    }
    history.assign(kPathTaps, std::vector<cd>(kBins));
  }

  // One frame at reference level `amp` per component; returns the echo and
  // leaves the canceller's output in `out` (both at true scale).
  void frame(double amp, std::vector<cd>& echo, std::vector<cd>& out) {
    std::normal_distribution<double> g(0.0, amp);
    std::vector<int16_t> ref(2 * kBins + 2, 0), mic(2 * kBins + 2, 0);
    history.pop_back();
    history.insert(history.begin(), std::vector<cd>(kBins));
    for (int k = 1; k < kBins; ++k) {
      ref[2 * k] = static_cast<int16_t>(std::lround(std::clamp(g(rng), -32000.0, 32000.0)));
      ref[2 * k + 1] = static_cast<int16_t>(std::lround(std::clamp(g(rng), -32000.0, 32000.0)));
      history[0][k] = cd(ref[2 * k], ref[2 * k + 1]);
    }
    echo.assign(kBins, 0.0);
    for (int k = 1; k < kBins; ++k) {
      for (int j = 0; j < kPathTaps; ++j) echo[k] += history[j][k] * std::conj(paths[k][j]);
      largest = std::max({largest, std::abs(echo[k].real()), std::abs(echo[k].imag())});
      mic[2 * k] = static_cast<int16_t>(std::lround(echo[k].real()));
      mic[2 * k + 1] = static_cast<int16_t>(std::lround(echo[k].imag()));
    }
    qemoug_context* ctx = e.ctx();
    qemoug_af_filter_state* a = ctx->af_filter_ref1[0];
    qemoug_af_ref_state* r = ctx->af_ref[0];
    int16_t exp = 0;
    qemoug_af_dic_peak_counter_mono(ctx, r);
    qemoug_af_reference_process_mono(ctx, nullptr, ref.data(), a, r, 0);
    qemoug_af_update_prm_peak_counter_mono(ctx, a, r);
    qemoug_af_process_frame_mono(ctx, mic.data(), mic.data(), a, r, &exp, &exp);
    qemoug_af_max_prm_peak_counter_mono(ctx, a, r);
    qemoug_af_max_ref_peak_counter_mono(ctx, r);
    out.assign(kBins, 0.0);
    for (int k = 0; k < kBins; ++k) out[k] = cd(mic[2 * k], mic[2 * k + 1]) * std::ldexp(1.0, -exp);
  }

  // Per-bin residual in dB (output over echo power) over `frames` frames.
  std::vector<double> residual_db(double amp, int frames) {
    std::vector<double> eo(kBins, 0.0), ee(kBins, 0.0);
    std::vector<cd> echo, out;
    for (int f = 0; f < frames; ++f) {
      frame(amp, echo, out);
      for (int k = 0; k < kBins; ++k) {
        ee[k] += std::norm(echo[k]);
        eo[k] += std::norm(out[k]);
      }
    }
    std::vector<double> r(kBins);
    for (int k = 0; k < kBins; ++k) r[k] = 10.0 * std::log10((eo[k] + 1e-9) / (ee[k] + 1e-9));
    return r;
  }

  qemo_test::Engine e;
  std::mt19937 rng;
  std::vector<std::vector<cd>> paths;    // [bin][tap]
  std::vector<std::vector<cd>> history;  // [age][bin]
  double largest = 0.0;                  // the echo must fit 16 bits unclipped
};

TEST(AfOracle, EveryBinConvergesAndSurvivesAReferenceStep) {
  Oracle o(7);
  ASSERT_TRUE(o.e.ok());
  const int l = o.e.ctx()->af_filter_ref1[0]->l;
  o.residual_db(300.0, 400);  // converge
  const auto before = o.residual_db(300.0, 200);
  // +20 dB: the reference exponents and the stored history renormalise.
  o.residual_db(3000.0, 100);
  const auto after = o.residual_db(3000.0, 200);
  double worst_before = -1e9, worst_after = -1e9, mean_before = 0.0, mean_after = 0.0;
  for (int k = 2; k < l - 1; ++k) {
    worst_before = std::max(worst_before, before[k]);
    worst_after = std::max(worst_after, after[k]);
    mean_before += before[k] / (l - 3);
    mean_after += after[k] / (l - 3);
    EXPECT_LT(before[k], -30.0) << "bin " << k;
  }
  RecordProperty("worst_bin_residual_db", std::to_string(worst_before));
  std::printf("residual: worst bin %.1f dB, mean %.1f dB; after +20 dB step: worst %.1f, mean %.1f\n", worst_before,
              mean_before, worst_after, mean_after);
  ASSERT_LT(o.largest, 32767.0);
  EXPECT_LT(mean_after - mean_before, 3.0);
  EXPECT_LT(worst_after, -27.0);
}

// The options the shipped block switches on, each switched off: every bin
// still converges on the known paths, if more slowly. Without the step control the step
// factor is the block's fixed one, and the step with it is mu x w8.
TEST(AfOracle, EveryBinConvergesWithoutStepControlOrTwoStageUpdate) {
  const struct {
    int16_t flags;
    const char* name;
  } cases[] = {{0x14, "no step control"}, {0x06, "one-stage update"}, {0x04, "neither"}};
  for (const auto& c : cases) {
    Oracle o(17, AfBlock{}.set(af::kFlags, c.flags));
    ASSERT_TRUE(o.e.ok());
    const qemoug_af_filter_state* a = o.e.ctx()->af_filter_ref1[0];
    o.residual_db(300.0, 1200);  // slower than the shipped options: the last bins settle by about 1000 frames
    const auto r = o.residual_db(300.0, 200);
    double worst = -1e9;
    for (int k = 2; k < a->l - 1; ++k) worst = std::max(worst, r[k]);
    std::printf("%s: worst bin %.1f dB\n", c.name, worst);
    EXPECT_LT(worst, -30.0) << c.name;
    if ((c.flags & 2) == 0) {
      // mu = w7 x (1.15 - 0.9 x 0.2 s) for the 200 ms long band, in Q15.
      const double mu = std::round(32767.0 * std::floor(37682.0 - std::round(6553.0 * 29490.0 / 32768.0)) / 32768.0);
      const int16_t w8 = AfBlock{}.w[8];
      EXPECT_EQ(a->c, w8) << c.name;
      EXPECT_NEAR(a->mu_c, mu * w8 / 32768.0, 1.0) << c.name;
    }
  }
}

}  // namespace
}  // namespace qemo_af_test
