// MFCC computer: option derivations, refusals with their texts, the real FFT
// split against a plain DFT, mel filter placement, the zero frame, lifter and
// energy handling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "mfcc-lib/src/computer/mfcc_computer.h"
#include "mfcc-lib/src/maths/maths.h"
#include "mfcc-lib/src/spectrum/real_fft.h"
#include "mfcc-lib/src/window/window_function.h"

namespace ostrel::mfcc {
namespace {

// Turns the result into its message text, or "<ok>" when the computer was built.
std::string ErrorText(const Result<MfccComputer>& r) { return r.ok() ? "<ok>" : r.error().message(); }

// The defaults give 400 samples per window and 160 per shift at a Nyquist of 8000 Hz. 400 rounds
// up to a padded 512, which gives 256 bins of 16000 / 512 = 31.25 Hz each.
TEST(MfccOptions, DefaultsAndDerivedSizes) {
  const MfccOptions o;
  const FrameExtractionOptions& f = o.frame_options;
  EXPECT_EQ(f.window_size(), 400u);
  EXPECT_EQ(f.window_shift(), 160u);
  EXPECT_EQ(f.padded_window_size(), 512u);
  EXPECT_EQ(f.number_fft_bins(), 256u);
  EXPECT_EQ(f.fft_bins_width(), 31.25f);
  EXPECT_EQ(f.nyquist_frequency(), 8000.0f);
  EXPECT_EQ(o.num_ceps, 13u);
  EXPECT_EQ(o.mel_options.num_bins, 23u);
  EXPECT_EQ(o.log_energy_strategy, LogEnergyStrategy::Raw);
  EXPECT_EQ(f.with_round_to_power_of_two(false).padded_window_size(), 400u);
  // 30 ms at 8000 Hz is 0.030 * 8000 = 240 samples.
  EXPECT_EQ(f.with_frame_length_ms(30).with_sample_freq(8000).window_size(), 240u);
  // Builders leave their argument unchanged.
  const MfccOptions changed = o.with_num_ceps(20);
  EXPECT_EQ(o.num_ceps, 13u);
  EXPECT_EQ(changed.num_ceps, 20u);
  EXPECT_STREQ(WindowType::default_blackman().as_str(), "blackman");
  EXPECT_EQ(WindowType::default_blackman().blackman.value, 0.42f);
  // round_up leaves a power of two unchanged, including 1, and otherwise goes to the next one: 400
  // becomes 512.
  EXPECT_EQ(PowerOfTwoOps::round_up(uint32_t{1}), 1u);
  EXPECT_EQ(PowerOfTwoOps::round_up(uint32_t{400}), 512u);
  EXPECT_EQ(PowerOfTwoOps::round_up(int32_t{512}), 512);
}

TEST(MfccComputer, RefusedOptions) {
  const MfccOptions d;
  const FrameExtractionOptions f;
  // The mel range must satisfy these bounds. A high-freq of zero or below is an offset from
  // Nyquist, so -7990 becomes 8000 - 7990 = 10 Hz, below the low 20 Hz.
  const struct { MfccOptions options; const char* error; } cases[] = {
      {d.with_mel_options(MelBanksOptions().with_num_bins(2)), "MelBank: Must have at least 3 mel bins"},
      {d.with_mel_options(MelBanksOptions().with_low_freq(8000)),
       "Bad values in options: low-freq 8000 and high-freq 8000 vs nyquist 8000"},
      {d.with_mel_options(MelBanksOptions().with_low_freq(-1)),
       "Bad values in options: low-freq -1 and high-freq 8000 vs nyquist 8000"},
      {d.with_mel_options(MelBanksOptions().with_high_freq(8000.5f)),
       "Bad values in options: low-freq 20 and high-freq 8000.5 vs nyquist 8000"},
      {d.with_mel_options(MelBanksOptions().with_high_freq(-7990)),
       "Bad values in options: low-freq 20 and high-freq 10 vs nyquist 8000"},
      {d.with_frame_options(f.with_round_to_power_of_two(false).with_frame_length_ms(1).with_sample_freq(15000)),
       "Padded window size needs to be a power of two"},
      {d.with_mel_options(MelBanksOptions().with_num_bins(200)), "Number of Mel bins may have been set too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(MfccComputer::create(c.options)), c.error);

  // Refusals whose wording is ours: only that nothing is built matters.
  EXPECT_FALSE(MfccComputer::create(d.with_num_ceps(0)).ok());
  EXPECT_FALSE(MfccComputer::create(d.with_frame_options(f.with_frame_length_ms(0))).ok());
  // Absurd sizes from a model file fail instead of exhausting memory.
  EXPECT_FALSE(MfccComputer::create(d.with_frame_options(f.with_frame_length_ms(4000000000u))).ok());
  EXPECT_FALSE(MfccComputer::create(d.with_num_ceps(4000000000u)).ok());
  EXPECT_FALSE(MfccComputer::create(d.with_mel_options(MelBanksOptions().with_num_bins(4000000000u))).ok());
  // An even size that is not a power of two passes when rounding is off.
  EXPECT_TRUE(MfccComputer::create(d.with_frame_options(f.with_round_to_power_of_two(false))).ok());
}

TEST(MfccSpectrum, RealSplitMatchesPlainDft) {
  for (uint32_t n : {2u, 4u, 16u, 400u, 512u}) {
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    // The real signal of length n goes through a complex plan of n/2. Packed output holds the DC
    // real part at [0], the Nyquist real part at [1], then real and imaginary pairs at [2k] and
    // [2k+1].
    auto plan = ComplexFftPlan::get(n / 2);
    FftBuffers buffers(n / 2);
    std::vector<float> packed(n), power(n / 2 + 1);
    real_spectrum(*plan, x, buffers, packed);
    power_spectrum(packed, power);
    double peak = 0;
    std::vector<double> want(n / 2 + 1);
    for (uint32_t k = 0; k <= n / 2; ++k) {
      double re = 0, im = 0;
      for (uint32_t t = 0; t < n; ++t) {
        re += x[t] * std::cos(2 * std::numbers::pi * k * t / n);
        im -= x[t] * std::sin(2 * std::numbers::pi * k * t / n);
      }
      want[k] = re * re + im * im;
      peak = std::max(peak, want[k]);
      if (k == 0) {
        EXPECT_NEAR(packed[0], re, 1e-2);
      }
      if (k == n / 2) {
        EXPECT_NEAR(packed[1], re, 1e-2);
      }
      if (k > 0 && k < n / 2) {
        // The tolerance grows with the square root of the largest power, because float error
        // scales with the magnitude.
        EXPECT_NEAR(packed[2 * k], re, 1e-5 * std::sqrt(peak) + 1e-2) << n << " " << k;
        EXPECT_NEAR(packed[2 * k + 1], im, 1e-5 * std::sqrt(peak) + 1e-2) << n << " " << k;
      }
    }
    // Power is checked relative to the largest power of that size.
    for (uint32_t k = 0; k <= n / 2; ++k) EXPECT_NEAR(power[k], want[k], 1e-5 * peak) << n << " " << k;
  }
}

TEST(MfccMel, FilterPlacementFollowsTheMelScale) {
  // Independent placement in double precision: bin i is in filter b when its
  // mel lies strictly between the filter's edges.
  const auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
  // High values of 0 and -400 mean 8000 Hz and 7600 Hz, while 7600 is taken as given.
  const struct { float high; uint32_t bins; } cases[] = {{0.0f, 23}, {-400.0f, 23}, {7600.0f, 40}};
  for (const auto& c : cases) {
    const MfccOptions o = MfccOptions().with_mel_options(MelBanksOptions().with_num_bins(c.bins).with_high_freq(c.high));
    auto computer = MfccComputer::create(o);
    ASSERT_TRUE(computer.ok());
    const MelBanks& banks = computer.value().mel_banks();
    ASSERT_EQ(banks.bins.size(), c.bins);
    const double high = c.high > 0 ? c.high : 8000.0 + c.high;
    const double lo = mel(20.0), delta = (mel(high) - lo) / (c.bins + 1);
    for (uint32_t b = 0; b < c.bins; ++b) {
      const double left = lo + b * delta, right = left + 2 * delta;
      uint32_t first = 0, count = 0;
      for (uint32_t i = 0; i < 256; ++i) {
        // FFT bin i lies at 31.25 * i Hz for the default 512-point frame.
        const double m = mel(31.25 * i);
        if (left < m && m < right) {
          if (count == 0) first = i;
          ++count;
        }
      }
      EXPECT_EQ(banks.bins[b].offset, first) << "filter " << b;
      EXPECT_EQ(banks.bins[b].weights.size(), count) << "filter " << b;
      // Every kept weight is positive and at most 1, so no bin inside a filter has a zero weight.
      for (float w : banks.bins[b].weights) {
        EXPECT_GT(w, 0.0f);
        EXPECT_LE(w, 1.0f);
      }
    }
    // The upper edge: the last filter ends at mel(high).
    const MelWeights& last = banks.bins.back();
    // The last filter's last bin lies below mel(high), and the next bin lies at or just past it.
    EXPECT_LT(mel(31.25 * (last.offset + last.weights.size() - 1)), mel(high));
    EXPECT_GE(mel(31.25 * (last.offset + last.weights.size())), mel(high) - 1e-3);
  }
}

TEST(MfccComputer, ZeroFrameGivesTheFlooredConstant) {
  auto computer = MfccComputer::create(MfccOptions().with_energy_floor(2.0f));
  ASSERT_TRUE(computer.ok());
  const MatrixF32& d = computer.value().cepstral_matrix();
  // With no log energy given, the row comes from the mel energies alone.
  std::vector<float> frame(512, 0.0f), row(13);
  computer.value().compute(std::nullopt, frame, row);
  // Power 0 is floored to the float epsilon 2^-23, whose log is about -15.94. Each coefficient is
  // then that constant times the sum of its matrix row.
  const double log_floor = std::log(std::pow(2.0, -23));
  EXPECT_NEAR(log_floor, -15.942385, 1e-6);
  for (size_t k = 0; k < 13; ++k) {
    double want = 0;
    for (size_t j = 0; j < 23; ++j) want += d(k, j) * log_floor;
    EXPECT_NEAR(row[k], want, 1e-3) << k;
  }
  // A given log energy below ln(energy_floor) is raised to it; NaN passes.
  computer.value().compute(-50.0f, frame, row);
  EXPECT_FLOAT_EQ(row[0], std::log(2.0f));
  computer.value().compute(3.0f, frame, row);
  EXPECT_EQ(row[0], 3.0f);
  computer.value().compute(std::numeric_limits<float>::quiet_NaN(), frame, row);
  EXPECT_TRUE(std::isnan(row[0]));
}

TEST(MfccComputer, CepstralMatrixAndLifter) {
  for (float q : {0.0f, 22.0f}) {
    auto computer = MfccComputer::create(MfccOptions().with_cepstral_lifter(q));
    ASSERT_TRUE(computer.ok());
    const MatrixF32& d = computer.value().cepstral_matrix();
    ASSERT_EQ(d.rows(), 13u);
    ASSERT_EQ(d.cols(), 23u);
    for (size_t k = 0; k < 13; ++k) {
      // The lifter is 1 + Q/2 * sin(pi * k / Q) for row k, and Q = 0 turns it off. For k = 0 it is
      // 1 at every Q.
      const double lifter = q == 0.0f ? 1.0 : 1.0 + q / 2.0 * std::sin(std::numbers::pi * k / q);
      for (size_t j = 0; j < 23; ++j) {
        // Rows follow the orthonormal DCT-II: sqrt(1/23) for row 0 and sqrt(2/23) * cos(pi / 23 *
        // (j + 0.5) * k) for the others.
        const double plain = k == 0 ? std::sqrt(1.0 / 23) : std::sqrt(2.0 / 23) * std::cos(std::numbers::pi / 23 * (j + 0.5) * k);
        EXPECT_NEAR(d(k, j), plain * lifter, 1e-5) << k << " " << j;
      }
    }
  }
}

TEST(MfccWindow, Coefficients) {
  // With n = 5, sample i lies at angle a * i, where a = 2 * pi / (n - 1) = pi / 2. For Hamming, i
  // = 0 gives 0.54 - 0.46 = 0.08. For Blackman, i = 1 gives 0.42 - 0 + 0.08 * cos(pi) = 0.34.
  const uint32_t n = 5;  // a = pi/2
  const struct { WindowType type; std::vector<double> want; } cases[] = {
      {{WindowKind::Hanning, {}}, {0, 0.5, 1, 0.5, 0}},
      {{WindowKind::Hamming, {}}, {0.08, 0.54, 1, 0.54, 0.08}},
      {{WindowKind::Povey, {}}, {0, std::pow(0.5, 0.85), 1, std::pow(0.5, 0.85), 0}},
      {{WindowKind::Rectangular, {}}, {1, 1, 1, 1, 1}},
      {WindowType::default_blackman(), {0, 0.34, 1, 0.34, 0}},
  };
  for (const auto& c : cases) {
    WindowFunction w(c.type, n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(w.coefficients()[i], c.want[i], 1e-6) << c.type.as_str() << i;
  }
}

}  // namespace
}  // namespace ostrel::mfcc
