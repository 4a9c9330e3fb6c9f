// The fixed-point FFTs against FFTW in double precision.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "context.h"
#include "fft.h"

namespace {

// Runs FFTW's double-precision real-to-complex transform on the 16-bit samples and returns the
// n/2+1 unscaled bins. FFTW_ESTIMATE planning leaves the input untouched, so planning after
// filling `in` is fine.
std::vector<std::complex<double>> ReferenceSpectrum(const std::vector<int16_t>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> in(x.begin(), x.end());
  std::vector<std::complex<double>> out(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return out;
}

// Gives uniform integers in [-amplitude, amplitude]. The same seed always gives the same sequence,
// so a failing case can be replayed.
std::vector<int16_t> Noise(int n, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);  // fixed seed per case
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> x(n);
  for (auto& v : x) v = static_cast<int16_t>(d(rng));
  return x;
}

TEST(QemoFft, ForwardRealMatchesFftwScaledByHalfTheLength) {
  for (int n : {128, 256, 512}) {
    for (int amplitude : {30000, 3000}) {
      const auto x = Noise(n, amplitude, 17u + n + amplitude);
      // The buffer is zero-padded by four words past n. The fixed-point transform overwrites it in
      // place with interleaved pairs: the real part of bin k goes to buf[2k] and the imaginary
      // part to buf[2k+1].
      std::vector<int16_t> buf(n + 4, 0);
      std::copy(x.begin(), x.end(), buf.begin());
      qemoug_fft_real_to_complex(buf.data(), buf.data(), n);
      const auto ref = ReferenceSpectrum(x);
      double err2 = 0, sig2 = 0, worst = 0;
      // Only bins 1 through n/2-2 are compared. Bins 0 and n/2-1 are forced to zero by the
      // fixed-point forward transform, as checked below.
      for (int k = 1; k < n / 2 - 1; ++k) {
        // The fixed-point output is the true spectrum divided by n/2. For n=256, a FFTW bin of
        // 12800 should come out as 100.
        const std::complex<double> want = ref[k] / (n / 2.0);
        const std::complex<double> got(buf[2 * k], buf[2 * k + 1]);
        err2 += std::norm(got - want);
        sig2 += std::norm(want);
        worst = std::max(worst, std::abs(got - want));
      }
      EXPECT_EQ(buf[0], 0);
      EXPECT_EQ(buf[1], 0);
      EXPECT_EQ(buf[2 * (n / 2 - 1)], 0);
      // Each scaled stage rounds once: a few LSB of error at most.
      EXPECT_LT(worst, 4.0) << n;
      // This is the error-to-signal power ratio in dB. Rounding error stays at a few LSB while the
      // 3000 amplitude carries 20 dB less signal than 30000, so the limit drops from -55 dB to -35
      // dB.
      EXPECT_LT(10 * std::log10(err2 / sig2), amplitude > 10000 ? -55.0 : -35.0) << n;
    }
  }
}

TEST(QemoFft, InverseUndoesForward) {
  for (int n : {128, 256, 512}) {
    // Band-limited input (bins 0 and N/2-1 are dropped by the forward FFT).
    std::vector<int16_t> x(n);
    for (int j = 0; j < n; ++j) {
      // The two tones sit at bins 5 and 17, below the dropped bin n/2-1 (63 for n=128), so the
      // forward transform keeps all of their energy.
      x[j] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 5 * j / n) + 6000 * std::cos(2 * M_PI * 17 * j / n));
    }
    std::vector<int16_t> buf(n + 4, 0);
    std::copy(x.begin(), x.end(), buf.begin());
    qemoug_fft_real_to_complex(buf.data(), buf.data(), n);
    qemoug_fft_complex_to_real(buf.data(), buf.data(), n);
    double worst = 0;
    for (int j = 0; j < n; ++j) worst = std::max(worst, std::abs(static_cast<double>(buf[j]) - x[j]));
    // The forward transform keeps x / (N/2) with 16-bit bins, the inverse
    // multiplies the rounding back up: error grows with N.
    EXPECT_LT(worst, n / 8.0) << n;
  }
}

TEST(QemoFft, ComplexRadix4MatchesFftw) {
  for (int points : {32, 64, 128, 256, 512}) {
    // Seeding with the point count gives each size its own fixed data.
    std::mt19937 rng(points);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<int16_t> data(2 * points);
    for (auto& v : data) v = static_cast<int16_t>(d(rng));
    std::vector<std::complex<double>> in(points), out(points);
    // The int16 buffer holds interleaved re/im pairs, and FFTW gets the same values as complex
    // doubles.
    for (int i = 0; i < points; ++i) in[i] = {static_cast<double>(data[2 * i]), static_cast<double>(data[2 * i + 1])};
    fftw_plan plan = fftw_plan_dft_1d(points, reinterpret_cast<fftw_complex*>(in.data()),
                                      reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    // Transforms in place, with the result expected to equal FFTW's output divided by the point
    // count.
    qemoug_radix4_scaled(data.data(), points);
    double worst = 0;
    for (int i = 0; i < points; ++i) {
      worst = std::max(worst, std::abs(std::complex<double>(data[2 * i], data[2 * i + 1]) - out[i] / double(points)));
    }
    EXPECT_LT(worst, 4.0) << points;
    // Unscaled inverse of the scaled forward gives the input back.
    std::vector<int16_t> back = data;
    // Runs on a copy so that `data` keeps the scaled spectrum. The tolerance grows with size, for
    // example up to 511 LSB at 512 points.
    qemoug_radix4_unscaled(back.data(), points);
    double worst_back = 0;
    for (int i = 0; i < points; ++i) {
      worst_back = std::max(worst_back, std::abs(std::complex<double>(back[2 * i], back[2 * i + 1]) - in[i]));
    }
    EXPECT_LT(worst_back, points * 1.0) << points;
  }
}

}  // namespace

namespace {

TEST(QemoFft, MixedRadix384PathMatchesFftw) {
  // The mixed-radix path keeps its intermediate data in ctx->fft_scratch. This vector must outlive
  // every call below.
  std::vector<int16_t> scratch(4 * 768);
  // The context is zero-initialised, and only the scratch pointer is set for these calls.
  qemoug_context ctx{};
  ctx.fft_scratch = scratch.data();
  for (int n : {384, 768}) {
    const auto x = Noise(n, 20000, 99u + n);
    std::vector<int16_t> buf(n + 4, 0);
    std::copy(x.begin(), x.end(), buf.begin());
    qemoug_fft_real_to_complex_768(&ctx, buf.data(), buf.data(), n);
    const auto ref = ReferenceSpectrum(x);
    double worst = 0;
    for (int k = 1; k < n / 2 - 1; ++k) {
      worst = std::max(worst, std::abs(std::complex<double>(buf[2 * k], buf[2 * k + 1]) - ref[k] / (n / 2.0)));
    }
    EXPECT_LT(worst, 4.0) << n;
    EXPECT_EQ(buf[0], 0);
    // Inverse of a band-limited signal gives it back.
    std::vector<int16_t> y(n + 4, 0);
    // Seven cycles per frame keep the tone well inside the retained band.
    for (int j = 0; j < n; ++j) y[j] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 7 * j / n));
    // The input is copied out first, because both transforms overwrite y.
    const std::vector<int16_t> y0(y.begin(), y.begin() + n);
    qemoug_fft_real_to_complex_768(&ctx, y.data(), y.data(), n);
    qemoug_fft_complex_to_real_768(&ctx, y.data(), y.data(), n);
    double back = 0;
    for (int j = 0; j < n; ++j) back = std::max(back, std::abs(static_cast<double>(y[j] - y0[j])));
    EXPECT_LT(back, n / 8.0) << n;
  }
}

}  // namespace

namespace {

// The committed tables are exactly what their generator writes (the script
// also asserts the window properties: nondecreasing, ending at 32760, close
// to the Kaiser window, flat overlap-add sum).
TEST(QemoFft, CommittedTablesMatchTheirGenerator) {
  // The command pipes the generator's output into cmp -s against the committed file. std::system
  // returns 0 only when cmp finds them identical, and it is nonzero when they differ or either
  // step fails.
  const std::string script = std::string(CANTORIX_SOURCE_DIR) + "/qemo/generate_tables.py";
  const std::string committed = std::string(CANTORIX_SOURCE_DIR) + "/qemo/tables.cpp";
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + script + " | cmp -s - " + committed;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
