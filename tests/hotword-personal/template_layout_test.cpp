// The template laid out once for the match (rows transposed, row lengths
// kept) against the whole-grid definition, bit for bit, on the shapes where
// the fast evaluation changes how it works: runs of template rows around the
// eight-row lane blocks, window lengths around the four columns evaluated
// side by side, bands from radius 0 to wider than both sequences, and rows
// whose costs leave the lanes for the exact path (zero norms, a product of
// norms that underflows) or for the plain evaluation (NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/personal/dtw.h"
#include "ostrel-hotword-lib/src/personal/personal_model_data.h"

namespace ostrel::personal {
namespace {

enum class Odd { kNone, kZeroTemplateRow, kZeroWindowRow, kTinyRows, kNaNWindowValue };

struct LayoutCase {
  std::size_t template_rows;
  std::size_t window_rows;
  std::size_t cols;
  std::uint32_t band_radius;
  Odd odd = Odd::kNone;
};

constexpr std::uint32_t kWide = 4294967295u;

const std::vector<LayoutCase> kCases = {
    // Template rows around the lane blocks, the real feature width.
    {7, 7, 12, 2}, {8, 8, 12, 2}, {9, 9, 12, 2}, {15, 16, 12, 3}, {16, 16, 12, 0}, {17, 19, 12, 1},
    // Window lengths that leave 0..3 columns after the groups of four.
    {30, 29, 12, 4}, {30, 30, 12, 4}, {30, 31, 12, 4}, {30, 32, 12, 4}, {30, 33, 12, 4},
    // Enrolled lengths with the shipped band, both ways round.
    {136, 120, 12, 10}, {120, 149, 12, 10}, {149, 149, 12, 10}, {100, 100, 39, 30},
    // Bands wider than both sequences; very short sequences.
    {40, 25, 12, kWide}, {25, 40, 12, kWide}, {1, 5, 12, 0}, {5, 1, 12, 0}, {2, 2, 12, 0}, {3, 4, 1, 1},
    // No coefficient at all.
    {12, 13, 0, 3},
    // Costs the lanes cannot give: the exact path, then the plain one.
    {40, 42, 12, 6, Odd::kZeroTemplateRow}, {40, 42, 12, 6, Odd::kZeroWindowRow},
    {33, 35, 12, 5, Odd::kTinyRows}, {33, 35, 12, 5, Odd::kNaNWindowValue},
};

std::string Name(const LayoutCase& c) {
  return std::to_string(c.template_rows) + "x" + std::to_string(c.window_rows) + " cols " + std::to_string(c.cols) +
         " band " + std::to_string(c.band_radius) + " odd " + std::to_string(static_cast<int>(c.odd));
}

struct Made {
  Template templ;
  std::vector<float> window;
};

Made MakeCase(const LayoutCase& c, std::mt19937& rng) {
  std::normal_distribution<float> value(0.0f, 3.0f);
  Made m;
  m.templ.rows = c.template_rows;
  m.templ.cols = c.cols;
  m.templ.values.resize(c.template_rows * c.cols);
  for (float& v : m.templ.values) v = value(rng);
  m.window.resize(c.window_rows * c.cols);
  for (std::size_t j = 0; j < c.window_rows; ++j) {
    const std::size_t i = j * c.template_rows / c.window_rows;  // near a warped copy
    for (std::size_t k = 0; k < c.cols; ++k) m.window[j * c.cols + k] = 0.6f * m.templ.values[i * c.cols + k] + value(rng);
  }
  const std::size_t t_row = c.template_rows / 2 * c.cols;
  const std::size_t w_row = c.window_rows / 3 * c.cols;
  switch (c.odd) {
    case Odd::kNone:
      break;
    case Odd::kZeroTemplateRow:
      std::fill_n(m.templ.values.begin() + static_cast<std::ptrdiff_t>(t_row), c.cols, 0.0f);
      break;
    case Odd::kZeroWindowRow:
      std::fill_n(m.window.begin() + static_cast<std::ptrdiff_t>(w_row), c.cols, 0.0f);
      break;
    case Odd::kTinyRows:
      // Each norm is finite and non-zero, their product underflows to zero.
      std::fill_n(m.templ.values.begin() + static_cast<std::ptrdiff_t>(t_row), c.cols, 1e-25f);
      std::fill_n(m.window.begin() + static_cast<std::ptrdiff_t>(w_row), c.cols, 1e-25f);
      break;
    case Odd::kNaNWindowValue:
      m.window[w_row] = std::numeric_limits<float>::quiet_NaN();
      break;
  }
  PrepareForMatch(m.templ);
  return m;
}

TEST(TemplateLayout, TransposedRowsAndNormsAreTheTemplatesOwn) {
  std::mt19937 rng(5);
  const Made m = MakeCase({11, 11, 7, 2}, rng);
  const Template& t = m.templ;
  ASSERT_EQ(t.rows * t.cols, t.by_column.size());
  for (std::size_t i = 0; i < t.rows; ++i) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < t.cols; ++k) {
      EXPECT_EQ(t.values[i * t.cols + k], t.by_column[k * t.rows + i]) << "row " << i << " coefficient " << k;
      sum += t.values[i * t.cols + k] * t.values[i * t.cols + k];
    }
    EXPECT_EQ(std::sqrt(sum), t.row_norms[i]) << "row " << i;
  }
  const TemplateForMatch f = t.for_match();
  EXPECT_EQ(t.values.data(), f.rows.values);
  EXPECT_EQ(t.by_column.data(), f.by_column);
  EXPECT_EQ(t.row_norms.data(), f.norms);
}

// One scratch for every case, largest and smallest mixed, so that what an
// earlier case left in it cannot matter.
TEST(TemplateLayout, LaidOutMatchEqualsTheWholeGridDefinition) {
  std::mt19937 rng(2026);
  DtwScratch scratch;
  for (int pass = 0; pass < 2; ++pass) {
    for (const LayoutCase& c : kCases) {
      const Made m = MakeCase(c, rng);
      const MatrixView window{m.window.data(), c.window_rows, c.cols};
      std::vector<float> window_norms;
      RowNorms(window, window_norms);
      const float fast = DtwDistance(m.templ.for_match(), window, window_norms.data(), c.band_radius, scratch);
      const float plain = PlainDtwDistance(m.templ.view(), window, c.band_radius);
      if (std::isnan(plain)) {
        EXPECT_TRUE(std::isnan(fast)) << Name(c);
      } else {
        EXPECT_EQ(plain, fast) << Name(c);
      }
      if (c.odd != Odd::kNaNWindowValue) {
        EXPECT_TRUE(std::isfinite(fast)) << Name(c);
      }
      const float p = DtwProbability(m.templ.for_match(), window, window_norms.data(), c.band_radius, 0.22f, scratch);
      const float p_plain = NormalizedDtwToProb(plain, 0.22f);
      if (std::isnan(p_plain)) {
        EXPECT_TRUE(std::isnan(p)) << Name(c);
      } else {
        EXPECT_EQ(p_plain, p) << Name(c);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::personal
