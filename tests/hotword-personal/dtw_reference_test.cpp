// The banded DTW match against an independent numpy reference
// (dtw_reference.py), on a table of random cases, and the band-only
// evaluation against the plain whole-grid one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/personal/dtw.h"

namespace ostrel::personal {
namespace {

struct DtwCase {
  std::size_t template_rows;
  std::size_t window_rows;
  std::size_t cols;
  std::uint32_t band_radius;
  float dtw_ref;
  // Rows of zeros make costs NaN: the result must spread NaN exactly as
  // the definition does.
  bool zero_template_row = false;
  bool zero_window_row = false;
};

// Lengths shorter, equal and longer; band 0, small and wider than both.
const std::vector<DtwCase> kCases = {
    {10, 10, 12, 0, 0.22f},  {10, 10, 12, 3, 0.22f},   {10, 10, 12, 40, 0.22f},
    {3, 10, 12, 0, 0.22f},   {3, 10, 5, 2, 0.3f},      {8, 20, 12, 50, 0.22f},
    {20, 8, 12, 0, 0.22f},   {20, 8, 12, 4, 0.1f},     {25, 7, 3, 100, 0.22f},
    {1, 1, 12, 0, 0.22f},    {1, 9, 12, 0, 0.22f},     {9, 1, 12, 1, 0.22f},
    {40, 37, 12, 5, 0.22f},  {37, 40, 12, 5, 0.22f},   {60, 60, 1, 7, 0.5f},
    {12, 12, 12, 2, 0.22f, true, false}, {12, 15, 12, 2, 0.22f, false, true},
    {15, 12, 4, 30, 0.22f, true, true},  {6, 6, 0, 1, 0.22f},
    {10, 14, 12, 4294967295u, 0.22f},    {14, 10, 12, 4294967295u, 0.22f},
    {16, 16, 12, 3, 0.0f},
};

struct Sequences {
  std::vector<float> templ;
  std::vector<float> window;
};

Sequences MakeSequences(const DtwCase& c, std::mt19937& rng) {
  std::normal_distribution<float> value(0.0f, 3.0f);
  Sequences s;
  s.templ.resize(c.template_rows * c.cols);
  s.window.resize(c.window_rows * c.cols);
  for (float& v : s.templ) v = value(rng);
  // Windows near a warped copy of the template, so that distances span the
  // interesting range rather than sitting at the random-vector mean.
  for (std::size_t j = 0; j < c.window_rows; ++j) {
    const std::size_t i = j * c.template_rows / c.window_rows;
    for (std::size_t k = 0; k < c.cols; ++k) {
      s.window[j * c.cols + k] = 0.6f * s.templ[i * c.cols + k] + value(rng);
    }
  }
  if (c.zero_template_row && c.cols) std::fill_n(s.templ.begin() + c.cols * (c.template_rows / 2), c.cols, 0.0f);
  if (c.zero_window_row && c.cols) std::fill_n(s.window.begin() + c.cols * (c.window_rows / 3), c.cols, 0.0f);
  return s;
}

void WriteRows(std::ostream& out, const std::vector<float>& m, std::size_t rows, std::size_t cols) {
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t k = 0; k < cols; ++k) {
      char text[32];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(m[i * cols + k]));
      out << (k ? " " : "") << text;
    }
    out << "\n";
  }
}

float ParseFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// Equal, or both NaN, or within a few units in the last place (the two
// sides' float exponential functions may round differently).
void ExpectSameFloat(float expected, float actual, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": expected NaN, got " << actual;
    return;
  }
  if (std::isinf(expected)) {
    EXPECT_EQ(expected, actual) << what;
    return;
  }
  EXPECT_NEAR(expected, actual, 4.0f * std::numeric_limits<float>::epsilon() * std::fabs(expected) + 1e-30f) << what;
}

TEST(DtwReference, RandomCasesMatchNumpyReference) {
  std::mt19937 rng(9142);
  const std::string dir = std::string(CANTORIX_BINARY_DIR) + "/tests/hotword-personal";
  const std::string cases_path = dir + "/dtw_cases.txt";
  const std::string out_path = dir + "/dtw_reference_out.txt";
  std::vector<Sequences> data;
  {
    std::ofstream cases(cases_path);
    for (const DtwCase& c : kCases) {
      data.push_back(MakeSequences(c, rng));
      char ref[32];
      std::snprintf(ref, sizeof ref, "%.9g", static_cast<double>(c.dtw_ref));
      cases << "case " << c.template_rows << " " << c.window_rows << " " << c.cols << " "
            << c.band_radius << " " << ref << "\n";
      WriteRows(cases, data.back().templ, c.template_rows, c.cols);
      WriteRows(cases, data.back().window, c.window_rows, c.cols);
    }
  }
  const std::string command = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR +
                              "/tests/hotword-personal/dtw_reference.py " + cases_path + " " + out_path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream reference(out_path);
  for (std::size_t n = 0; n < kCases.size(); ++n) {
    const DtwCase& c = kCases[n];
    std::string d_text, p_text;
    ASSERT_TRUE(reference >> d_text >> p_text) << "case " << n;
    const MatrixView t{data[n].templ.data(), c.template_rows, c.cols};
    const MatrixView w{data[n].window.data(), c.window_rows, c.cols};
    std::vector<float> norms;
    RowNorms(t, norms);
    DtwScratch scratch;
    const float d = DtwDistance(t, norms, w, c.band_radius, scratch);
    const float p = DtwProbability(t, norms, w, c.band_radius, c.dtw_ref, scratch);
    std::ostringstream what;
    what << "case " << n << " (" << c.template_rows << "x" << c.window_rows << ", cols " << c.cols
         << ", band " << c.band_radius << ")";
    // The distance involves no transcendental function beyond sqrt: exact.
    const float d_ref = ParseFloat(d_text);
    if (std::isnan(d_ref)) {
      EXPECT_TRUE(std::isnan(d)) << what.str();
    } else {
      EXPECT_EQ(d_ref, d) << what.str();
    }
    ExpectSameFloat(ParseFloat(p_text), p, what.str() + " probability");
  }
}

// The band-only evaluation must equal the whole-grid definition bit for bit,
// NaN cases included, over many shapes; scratch reuse must not leak.
TEST(DtwReference, BandOnlyEqualsPlainEvaluation) {
  std::mt19937 rng(77);
  DtwScratch scratch;  // shared across cases on purpose
  for (int round = 0; round < 400; ++round) {
    DtwCase c{1 + rng() % 30, 1 + rng() % 30, rng() % 6, static_cast<std::uint32_t>(rng() % 12), 0.22f,
              rng() % 9 == 0, rng() % 9 == 0};
    const Sequences s = MakeSequences(c, rng);
    const MatrixView t{s.templ.data(), c.template_rows, c.cols};
    const MatrixView w{s.window.data(), c.window_rows, c.cols};
    std::vector<float> norms;
    RowNorms(t, norms);
    const float fast = DtwDistance(t, norms, w, c.band_radius, scratch);
    const float plain = PlainDtwDistance(t, w, c.band_radius);
    if (std::isnan(plain)) {
      EXPECT_TRUE(std::isnan(fast)) << "round " << round;
    } else {
      EXPECT_EQ(plain, fast) << "round " << round;
    }
  }
}

TEST(DtwReference, IdenticalSequencesGiveTheLargestProbability) {
  std::vector<float> m = {1, 2, 3, -1, 0.5f, 2, 4, -3, 1, 0, 1, 1};
  const MatrixView v{m.data(), 4, 3};
  std::vector<float> norms;
  RowNorms(v, norms);
  DtwScratch scratch;
  EXPECT_NEAR(0.0f, DtwDistance(v, norms, v, 0, scratch), 1e-7f);
  // 1 / (1 + e^-1)
  EXPECT_NEAR(0.7310586f, DtwProbability(v, norms, v, 0, 0.22f, scratch), 1e-6f);
  EXPECT_FLOAT_EQ(0.5f, NormalizedDtwToProb(0.3f, 0.3f));
}

TEST(DtwReference, BandOfRadiusZeroAroundTheStretchedDiagonal) {
  // Template of 3 rows, window of 10 (diff 7): cells with i <= j <= i + 7.
  for (std::uint64_t i = 0; i < 3; ++i) {
    for (std::uint64_t j = 0; j < 10; ++j) {
      EXPECT_EQ(i <= j && j <= i + 7, InDtwBand(i, j, 3, 10, 0)) << i << "," << j;
    }
  }
  // A huge radius does not wrap.
  EXPECT_TRUE(InDtwBand(0, 9, 10, 10, 4294967295u));
}

}  // namespace
}  // namespace ostrel::personal
