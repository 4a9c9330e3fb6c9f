// MFCC rows are float arithmetic through libm (log, cos, sqrt), whose last
// bit may differ between the C libraries of x86 and ARM (-ffp-contract=off
// keeps the compiler from fusing differently), so the rows of a seeded
// signal are compared with committed values within a tolerance: 1e-4 of
// max(1, |value|), far above the few float roundings libm may differ by and
// far below any change of the feature computation. The largest difference is
// printed.
//
// To regenerate mfcc_results.txt after a deliberate change, run this test
// with CANTORIX_PRINT_MFCC_RESULTS=1 (any pass) and keep its output lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "mfcc-lib/src/online_feature/online_feature_computer.h"

namespace {

using ostrel::mfcc::MfccOptions;
using ostrel::mfcc::OnlineFeatureComputer;

constexpr int kRowStep = 10;  // every 10th row is committed

// One second of a seeded signal: raw Mersenne Twister output (fixed by the
// C++ standard) as integer samples, plus a square wave so the spectrum has
// structure.
std::vector<float> SeededSignal() {
  std::mt19937 rng(77);
  std::vector<float> x(16000);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(static_cast<int32_t>(rng() % 4001u) - 2000) + ((i / 40) % 2 == 0 ? 5000.0f : -5000.0f);
  }
  return x;
}

std::vector<std::vector<float>> CommittedRows() {
  std::vector<std::vector<float>> rows;
  std::ifstream in(CANTORIX_MFCC_RESULTS);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<float> row;
    for (float v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

TEST(PortableMfccResults, RowsOfASeededSignalMatchTheCommittedValues) {
  MfccOptions options;
  options = options.with_frame_options(options.frame_options.with_dither(0.0f));
  auto computer = OnlineFeatureComputer::create(options);
  ASSERT_TRUE(computer.ok());
  const std::vector<float> x = SeededSignal();
  auto rows = computer.value().accept_wave_form(16000, std::span<const float>(x.data(), x.size()));
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE(rows.value().has_value());
  const auto& matrix = *rows.value();

  if (std::getenv("CANTORIX_PRINT_MFCC_RESULTS") != nullptr) {
    for (size_t r = 0; r < matrix.rows(); r += kRowStep) {
      for (float v : matrix.row(r)) std::printf("%.9g ", static_cast<double>(v));
      std::printf("\n");
    }
  }
  const auto committed = CommittedRows();
  double largest = 0.0;
  size_t k = 0;
  for (size_t r = 0; r < matrix.rows(); r += kRowStep, ++k) {
    const auto row = matrix.row(r);
    ASSERT_LT(k, committed.size()) << "row " << r;
    ASSERT_EQ(committed[k].size(), row.size()) << "row " << r;
    for (size_t c = 0; c < row.size(); ++c) {
      const double want = committed[k][c];
      const double diff = std::abs(static_cast<double>(row[c]) - want);
      largest = std::max(largest, diff);
      EXPECT_LE(diff, 1e-4 * std::max(1.0, std::abs(want))) << "row " << r << " coefficient " << c;
    }
  }
  EXPECT_EQ(k, committed.size());
  std::printf("largest difference to the committed MFCC values: %g\n", largest);
  ::testing::Test::RecordProperty("largest_difference", std::to_string(largest));
}

}  // namespace
