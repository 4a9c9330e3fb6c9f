// The 48-to-16 kHz decimation: the tap table against scipy, a few of its
// values, its symmetry, zeros and gains, the decimator library (the real Ne10
// on ARM builds, our stand-in elsewhere) against scipy's filter on a whole
// signal fed in random pieces, and the float-to-16-bit step.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <tuple>
#include <cstdint>
#include <numbers>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "capture_decimator.h"
#include "decimation_taps.h"
#include "fir_decimator_library.h"
#include "python_reference.h"

namespace {

using cantorix::DecimationTaps;
using cantorix::kDecimationTapCount;

constexpr double kCaptureRateHz = 48000.0;

// Magnitude response of the tap table, evaluated in double.
double GainAt(double hz) {
  const float* h = DecimationTaps();
  std::complex<double> sum = 0.0;
  for (int n = 0; n < kDecimationTapCount; ++n) {
    sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * std::numbers::pi * hz / kCaptureRateHz * n);
  }
  return std::abs(sum);
}

double Db(double gain) { return 20.0 * std::log10(gain); }

struct Decimator {
  explicit Decimator(std::uint32_t block = 384) : state(kDecimationTapCount + block - 1) {
    EXPECT_TRUE(cantorix::InitFirDecimatorLibrary());
    EXPECT_TRUE(cantorix::InitFirDecimator(&instance, kDecimationTapCount, 3, DecimationTaps(), state.data(), block));
  }
  std::vector<float> Run(const std::vector<float>& x, std::uint32_t block) {
    std::vector<float> y(x.size() / 3);
    for (std::size_t i = 0; i < x.size(); i += block) {
      cantorix::RunFirDecimator(&instance, &x[i], &y[i / 3], block);
    }
    return y;
  }
  ne10_fir_decimate_instance_f32_t instance;
  std::vector<float> state;
};

TEST(DecimationTaps, MatchScipyFirwinDesign) {
  std::istringstream reference(capture_test::RunReference("firwin_taps.py"));
  const float* h = DecimationTaps();
  int count = 0;
  for (double expected; reference >> expected; ++count) {
    ASSERT_LT(count, kDecimationTapCount);
    // One float rounding apart at most; the analytic zeros are exact here.
    EXPECT_NEAR(h[count], expected, 1.2e-7 * std::abs(expected) + 1e-16) << "tap " << count;
  }
  EXPECT_EQ(count, kDecimationTapCount);
}

TEST(DecimationTaps, EdgeAndCentreValuesSymmetryZerosAndDcGain) {
  const float* h = DecimationTaps();
  // The first taps, a few on the main lobe's flank and the centre tap (1/3).
  const std::vector<std::pair<int, double>> values = {
      {0, 0.000020662672},  {544, 0.000020662672}, {1, 0.000021973010}, {3, -0.000024718764},
      {4, -0.000026155716}, {100, -0.00051381957}, {268, -0.068877928}, {270, 0.13781312},
      {271, 0.27565491},    {272, 1.0 / 3.0}};
  for (const auto& [n, value] : values) EXPECT_NEAR(h[n], value, 5e-8 * std::abs(value) + 1e-12) << "tap " << n;
  double sum = 0.0;
  for (int n = 0; n < kDecimationTapCount; ++n) {
    EXPECT_EQ(h[n], h[544 - n]) << n;
    if (n != 272 && (n - 272) % 3 == 0) {
      EXPECT_EQ(h[n], 0.0f) << n;
    }
    sum += h[n];
  }
  EXPECT_NEAR(sum, 1.0000387, 1e-7);
}

TEST(DecimationTaps, PassbandTransitionAndStopband) {
  for (double hz = 0.0; hz <= 7800.0; hz += 10.0) ASSERT_NEAR(GainAt(hz), 1.0, 0.00074) << hz << " Hz";
  EXPECT_NEAR(Db(GainAt(7963.0)), -3.0, 0.05);
  EXPECT_NEAR(Db(GainAt(8000.0)), -6.02, 0.01);
  // The design rule aims at 60 dB, which these taps miss just above 8160 Hz
  // (59.86 dB near 8182 Hz); 62 dB holds from 8200 Hz on.
  for (double hz = 8200.0; hz <= 24000.0; hz += 2.0) ASSERT_LE(Db(GainAt(hz)), -62.0) << hz << " Hz";
}

// Streaming equals whole-signal: random block sizes (multiples of 3, up to
// the set-up block) against scipy's lfilter over the whole signal.
TEST(FirDecimator, RandomPiecesMatchScipyOnTheWholeSignal) {
  constexpr unsigned kSeed = 4242;
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  std::mt19937 rng(kSeed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> x(384 * 40);
  for (float& v : x) v = sample(rng);

  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "/decim_in_" + std::to_string(getpid()) + ".f32";
  const std::string out_path = dir + "/decim_out_" + std::to_string(getpid()) + ".f64";
  capture_test::WriteRaw(in_path, x);
  ASSERT_EQ(capture_test::RunReference("decimate_reference.py", in_path + " " + out_path), "");
  const auto reference = capture_test::ReadRaw<double>(out_path);
  ASSERT_EQ(reference.size(), x.size() / 3);

  Decimator pieces;
  std::uniform_int_distribution<std::uint32_t> groups(1, 128);
  std::vector<float> y;
  for (std::size_t i = 0; i < x.size();) {
    const std::uint32_t n = std::min<std::uint32_t>(3 * groups(rng), static_cast<std::uint32_t>(x.size() - i));
    std::vector<float> out(n / 3);
    cantorix::RunFirDecimator(&pieces.instance, &x[i], out.data(), n);
    y.insert(y.end(), out.begin(), out.end());
    i += n;
  }
  ASSERT_EQ(y.size(), reference.size());
  double worst = 0.0;
  for (std::size_t m = 0; m < y.size(); ++m) worst = std::max(worst, std::abs(y[m] - reference[m]));
  EXPECT_LT(worst, 2e-6);
  ::testing::Test::RecordProperty("largest_difference_to_scipy", std::to_string(worst));

  // And bit for bit what whole 384-frame blocks give.
  Decimator blocks;
  EXPECT_EQ(blocks.Run(x, 384), y);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
}

#if !CANTORIX_REAL_NE10
// The stand-in's own guards (Ne10 leaves such calls to the caller).
TEST(FirDecimator, RefusesBlocksThatAreNotWholeGroupsOrTooLong) {
  std::vector<float> state(kDecimationTapCount + 384 - 1);
  ne10_fir_decimate_instance_f32_t instance;
  EXPECT_EQ(ne10_fir_decimate_init_float(&instance, kDecimationTapCount, 3, DecimationTaps(), state.data(), 385),
            NE10_ERR);
  ASSERT_EQ(ne10_fir_decimate_init_float(&instance, kDecimationTapCount, 3, DecimationTaps(), state.data(), 384),
            NE10_OK);
  std::vector<float> in(768, 1.0f);
  std::vector<float> out(256, -7.0f);
  EXPECT_EQ(ne10_fir_decimate_float_neon(&instance, in.data(), out.data(), 768), NE10_ERR);
  EXPECT_EQ(ne10_fir_decimate_float_neon(&instance, in.data(), out.data(), 100), NE10_ERR);
  EXPECT_EQ(out[0], -7.0f);
}
#endif

// Amplitude of a sine of known frequency, least squares over the samples.
double SineAmplitude(const std::vector<float>& y, double hz, double rate_hz, std::size_t from) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t m = from; m < y.size(); ++m) {
    const double s = std::sin(2 * std::numbers::pi * hz * m / rate_hz);
    const double c = std::cos(2 * std::numbers::pi * hz * m / rate_hz);
    ss += s * s, cc += c * c, sc += s * c, ys += y[m] * s, yc += y[m] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  return std::hypot(a, b);
}

TEST(FirDecimator, PassesOneKilohertzAndRejectsTwelveKilohertzFoldedToFour) {
  for (const auto& [hz, out_hz, min_db, max_db] : std::vector<std::tuple<double, double, double, double>>{
           {1000.0, 1000.0, -0.01, 0.01}, {12000.0, 4000.0, -400.0, -60.0}}) {
    std::vector<float> x(384 * 60);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000.0));
    Decimator d;
    const auto y = d.Run(x, 384);
    const double db = Db(SineAmplitude(y, out_hz, 16000.0, 400) / 0.5);
    EXPECT_GE(db, min_db) << hz << " Hz";
    EXPECT_LE(db, max_db) << hz << " Hz";
  }
}

TEST(FloatSampleToInt16, TruncatesTowardZeroAndWrapsBeyondFullScale) {
  using cantorix::FloatSampleToInt16;
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {0.0f, 0},          {0.5f, 16383},           {-0.5f, -16383},        {1.0f, 32767},
      {-1.0f, -32767},    {1.5f, -16386},          {1.00004f, -32768},
      {1.0000387f, -32768}, {-2.0f, 2},            {1e-6f, 0},             {-1e-6f, 0},
      // Beyond the 32-bit range the product clamps first; NaN gives 0.
      {1e9f, -1},         {-1e9f, 0},              {std::nanf(""), 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(FloatSampleToInt16(in), out) << in;
}

std::string InterleavedBlock(const std::vector<float>& per_channel) {
  std::vector<float> frames;
  for (int f = 0; f < cantorix::kCaptureBlockFrames; ++f) frames.insert(frames.end(), per_channel.begin(), per_channel.end());
  return std::string(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
}

std::int16_t Sample(const std::string& planar, int channel, int frame) {
  std::int16_t v;
  std::memcpy(&v, planar.data() + (channel * cantorix::kDecimatedBlockFrames + frame) * 2, 2);
  return v;
}

TEST(CaptureDecimator, SettlesPerChannelAndLeavesExtraChannelsZero) {
  cantorix::CaptureDecimator decimator;
  ASSERT_TRUE(decimator.Init(2, 8));
  // 0.5 x 1.0000387 x 32767 = 16384.13; -0.25 gives -8192.07; 1.0 wraps.
  const std::string block = InterleavedBlock({0.5f, -0.25f});
  // Output m has seen only the constant once 3m >= 544: from frame 54 of the
  // second block on.
  std::vector<std::string> outs;
  for (int b = 0; b < 3; ++b) outs.push_back(decimator.ProcessBlock(block));
  const std::string& out0 = outs[0];
  ASSERT_EQ(out0.size(), 8u * 128 * 2);
  EXPECT_EQ(Sample(out0, 0, 0), 0);  // rising from zero state along the step response
  EXPECT_GT(Sample(out0, 0, 100), 0);
  for (int m = 182; m < 3 * 128; ++m) {
    ASSERT_EQ(Sample(outs[m / 128], 0, m % 128), 16384) << m;
    ASSERT_EQ(Sample(outs[m / 128], 1, m % 128), -8192) << m;
  }
  const std::string& out = outs[2];
  for (int c = 2; c < 8; ++c)
    for (int f = 0; f < 128; ++f) ASSERT_EQ(Sample(out, c, f), 0) << c;

  // A restart begins again from zero state.
  ASSERT_TRUE(decimator.Init(1, 8));
  std::string again = decimator.ProcessBlock(InterleavedBlock({1.0f}));
  EXPECT_EQ(Sample(again, 0, 0), 0);
  again = decimator.ProcessBlock(InterleavedBlock({1.0f}));
  EXPECT_EQ(Sample(again, 0, 100), -32768);
}

TEST(CaptureDecimator, ShortBlocksAreZeroPaddedAndReleaseEmptiesIt) {
  cantorix::CaptureDecimator decimator;
  EXPECT_FALSE(decimator.Init(9, 8));
  ASSERT_TRUE(decimator.Init(8, 8));
  EXPECT_EQ(decimator.ProcessBlock(std::string(10, '\0')).size(), 2048u);
  decimator.Release();
  EXPECT_FALSE(decimator.IsReady());
  EXPECT_EQ(decimator.ProcessBlock(InterleavedBlock(std::vector<float>(8, 0.1f))), "");
}

}  // namespace
