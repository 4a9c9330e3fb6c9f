// The filter bank end to end (analysis, synthesis, no module in between)
// against a double-precision model of the same weighted overlap-add design.
// The bank is not transparent: the model shows what it should do, and the
// fixed-point path must follow the model closely.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine_fixture.h"
#include "image_words.h"
#include "synanal.h"
#include "tables.h"

namespace {

constexpr int kHop = 128, kN = 256;

// Double model: fold with the prototype, x 0.59, real FFT, bins 0 and
// N/2-1 and above dropped, inverse, window, overlap-add, x 1.1.
class FloatBank {
 public:
  FloatBank() : history_(2 * kN, 0.0), ring_(4, std::vector<double>(kN, 0.0)), tail_(kHop, 0.0) {}

  std::vector<double> Process(const std::vector<int16_t>& x) {
    history_.erase(history_.begin(), history_.begin() + kHop);
    history_.insert(history_.end(), x.begin(), x.end());
    const int16_t* w = qemo::qemoug_input_window_16k;
    std::vector<double> y(kN);
    for (int j = 0; j < kN; ++j) {
      y[j] = (history_[j] * w[j] + history_[j + kN] * w[kN - 1 - j]) / 32768.0 * (19332.0 / 32768.0);
    }
    std::vector<std::complex<double>> spec(kN / 2 + 1);
    fftw_plan f = fftw_plan_dft_r2c_1d(kN, y.data(), reinterpret_cast<fftw_complex*>(spec.data()), FFTW_ESTIMATE);
    fftw_execute(f);
    fftw_destroy_plan(f);
    spec[0] = 0;
    for (int k = kN / 2 - 1; k <= kN / 2; ++k) spec[k] = 0;
    std::vector<double> block(kN);
    fftw_plan b = fftw_plan_dft_c2r_1d(kN, reinterpret_cast<fftw_complex*>(spec.data()), block.data(), FFTW_ESTIMATE);
    fftw_execute(b);
    fftw_destroy_plan(b);
    for (double& v : block) v /= kN;
    const std::vector<double>& older = ring_[(pos_ + 2) % 4];
    std::vector<double> out(kHop);
    for (int i = 0; i < kHop; ++i) {
      out[i] = ((block[i] * w[i] + older[i] * w[kN - 1 - i]) / 32768.0 + tail_[i]) * 1.1;
    }
    for (int i = 0; i < kHop; ++i) {
      tail_[i] = (block[i + kHop] * w[i + kHop] + older[i + kHop] * w[kHop - 1 - i]) / 32768.0;
    }
    ring_[pos_] = block;
    pos_ = (pos_ + 1) % 4;
    return out;
  }

 private:
  std::vector<double> history_;
  std::vector<std::vector<double>> ring_;
  std::vector<double> tail_;
  int pos_ = 0;
};

struct Runs {
  std::vector<double> input, fixed, model;
};

Runs RunBoth(const std::vector<int16_t>& signal) {
  qemo_test::System sys;
  sys.mics = 1;
  sys.beams = 1;
  qemo_test::Engine e(qemo_test::MakeImage({sys.block()}));
  EXPECT_TRUE(e.ok());
  FloatBank model;
  Runs r;
  for (size_t f = 0; f + kHop <= signal.size(); f += kHop) {
    std::vector<int16_t> mic(signal.begin() + f, signal.begin() + f + kHop), ref(kHop, 0), out(kHop);
    const auto m = model.Process(mic);
    r.input.insert(r.input.end(), mic.begin(), mic.end());
    qemoug_status st;
    qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data());
    r.fixed.insert(r.fixed.end(), out.begin(), out.end());
    r.model.insert(r.model.end(), m.begin(), m.end());
  }
  return r;
}

double Rms(const std::vector<double>& v, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += v[i] * v[i];
  return std::sqrt(s / (to - from));
}

TEST(QemoFilterBank, FixedPointFollowsTheDoubleModel) {
  for (double amplitude : {12000.0, 1500.0}) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, amplitude / 3);
    std::vector<int16_t> x(kHop * 200);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<int16_t>(std::clamp(amplitude * 0.5 * std::sin(2 * M_PI * 937.5 * i / 16000) + noise(rng), -32768.0, 32767.0));
    }
    const Runs r = RunBoth(x);
    std::vector<double> diff(r.fixed.size());
    for (size_t i = 0; i < diff.size(); ++i) diff[i] = r.fixed[i] - r.model[i];
    const size_t from = 10 * kHop;
    const double snr_db = 20 * std::log10(Rms(r.model, from, diff.size()) / Rms(diff, from, diff.size()));
    EXPECT_GT(snr_db, amplitude > 5000 ? 50.0 : 35.0) << amplitude;
  }
}

TEST(QemoFilterBank, GainAboutMinusTwoDecibelsMainTapAboutThreeHops) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<int16_t> x(kHop * 300);
  for (auto& v : x) v = static_cast<int16_t>(noise(rng));
  const Runs r = RunBoth(x);
  // Delay of the strongest correlation between output and input.
  int best_lag = 0;
  double best = 0;
  for (int lag = 0; lag < 8 * kHop; ++lag) {
    double c = 0;
    for (size_t i = 20 * kHop; i < r.fixed.size(); ++i) c += r.fixed[i] * r.input[i - lag];
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  EXPECT_NEAR(best_lag, 3 * kHop, kHop) << best_lag;
  // Level of a mid-band tone through the bank.
  std::vector<int16_t> tone(kHop * 100);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 16000));
  const Runs t = RunBoth(tone);
  const double gain_db = 20 * std::log10(Rms(t.fixed, 20 * kHop, t.fixed.size()) / Rms(t.input, 20 * kHop, t.input.size()));
  const double model_db = 20 * std::log10(Rms(t.model, 20 * kHop, t.model.size()) / Rms(t.input, 20 * kHop, t.input.size()));
  // Not transparent: the 0.59 analysis scale, the window twice and the 1.1
  // boost leave a small loss, which the fixed-point path must reproduce.
  EXPECT_NEAR(gain_db, model_db, 0.1);
  EXPECT_GT(gain_db, -3.0);
  EXPECT_LT(gain_db, 0.0);
  std::printf("filter bank: main tap %d samples, 1 kHz gain %.2f dB\n", best_lag, gain_db);
}

TEST(QemoFilterBank, ExponentRisesByFiveAndFallsAtOnce) {
  qemo_test::System sys;
  sys.mics = 1;
  sys.beams = 1;
  qemo_test::Engine e(qemo_test::MakeImage({sys.block()}));
  ASSERT_TRUE(e.ok());
  std::vector<int16_t> ref(kHop, 0), out(kHop);
  qemoug_status st;
  std::vector<int16_t> silence(kHop, 0);
  qemoug_process(&st, e.handle(), silence.data(), ref.data(), out.data());
  EXPECT_EQ(e.ctx()->mic_group[0].exponent, 0);  // all zero: count of 0 is 0
  // A constant 1 folds to a largest magnitude of 1 from the second frame on
  // (the first frame only meets the window's low taps): the exponent climbs
  // to 14 in steps of 5.
  std::vector<int16_t> expo;
  for (int f = 0; f < 5; ++f) {
    std::vector<int16_t> mic(kHop, 1);
    qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data());
    expo.push_back(e.ctx()->mic_group[0].exponent);
  }
  // Bins 0 and N/2-1 of the analysed spectrum are zero.
  const int16_t* spec = e.ctx()->mic_group[0].spectrum;
  EXPECT_EQ(spec[0], 0);
  EXPECT_EQ(spec[2 * (kN / 2 - 1)], 0);
  EXPECT_EQ(expo, (std::vector<int16_t>{0, 5, 10, 14, 14}));
  std::vector<int16_t> loud(kHop, 30000);
  qemoug_process(&st, e.handle(), loud.data(), ref.data(), out.data());
  EXPECT_LT(e.ctx()->mic_group[0].exponent, 3);
}

TEST(QemoFilterBank, ActiveBinsFollowTheBandwidth) {
  for (auto [bw, bins] : {std::pair{0, 256}, {8000, 255}, {4000, 127}}) {
    qemo_test::System sys;
    sys.bandwidth_hz = static_cast<int16_t>(bw);
    qemo_test::Engine e(qemo_test::MakeImage({sys.block()}));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.ctx()->active_bins, bins) << bw;
  }
}

}  // namespace

namespace {

// Every rate: a mid-band tone comes through with the same small loss.
TEST(QemoFilterBank, EveryRateCarriesAToneAlike) {
  for (int rate : {8000, 16000, 24000, 32000}) {
    qemo_test::System sys;
    sys.rate_hz = static_cast<int16_t>(rate);
    sys.hop = static_cast<int16_t>(rate / 125);
    sys.mics = 1;
    sys.beams = 1;
    qemo_test::Engine e(qemo_test::MakeImage({sys.block()}));
    ASSERT_TRUE(e.ok()) << rate;
    const int hop = sys.hop;
    std::vector<double> in, out_all;
    for (int f = 0; f < 120; ++f) {
      std::vector<int16_t> mic(hop), ref(hop, 0), out(hop);
      for (int i = 0; i < hop; ++i) mic[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * (f * hop + i) / rate));
      in.insert(in.end(), mic.begin(), mic.end());
      qemoug_status st;
      qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data());
      out_all.insert(out_all.end(), out.begin(), out.end());
    }
    const double gain_db = 20 * std::log10(Rms(out_all, 20 * hop, out_all.size()) / Rms(in, 20 * hop, in.size()));
    EXPECT_GT(gain_db, -3.0) << rate;
    EXPECT_LT(gain_db, 0.0) << rate;
  }
}

}  // namespace

namespace {

// Subband processing at hop spacing leaves aliases of a tone at other
// frequencies: they stay well below the tone.
TEST(QemoFilterBank, AliasesStayWellBelowTheTone) {
  double worst_db = -200;
  for (double hz : {437.5, 1000.0, 2031.25, 3900.0, 6100.0}) {
    std::vector<int16_t> tone(kHop * 160);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / 16000));
    const Runs r = RunBoth(tone);
    // 8192 samples after the start-up, Hann-windowed spectrum.
    const int len = 8192;
    const size_t from = 20 * kHop;
    std::vector<double> seg(len);
    for (int i = 0; i < len; ++i) seg[i] = r.fixed[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / len));
    std::vector<std::complex<double>> spec(len / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(len, seg.data(), reinterpret_cast<fftw_complex*>(spec.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const int tone_bin = static_cast<int>(std::lround(hz * len / 16000));
    double tone_power = 0, rest_power = 0;
    for (int k = 0; k <= len / 2; ++k) {
      (std::abs(k - tone_bin) <= 3 ? tone_power : rest_power) += std::norm(spec[k]);
    }
    worst_db = std::max(worst_db, 10 * std::log10(rest_power / tone_power));
  }
  std::printf("filter bank: worst alias level %.1f dB below the tone\n", -worst_db);
  EXPECT_LT(worst_db, -25.0);
}

}  // namespace
