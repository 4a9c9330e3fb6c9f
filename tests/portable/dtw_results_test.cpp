// Time-warping confidences of a personal matcher: three seeded templates and
// a seeded live stream that contains one of them, every evaluation compared
// with committed values. The distances are our own float code
// (-ffp-contract=off); the square roots and the final logistic call libm,
// whose last bit may differ between x86 and ARM: the tolerance is 1e-6
// (confidences lie in 0..1). The largest difference is printed.
//
// To regenerate dtw_results.txt after a deliberate change of the matcher,
// run this test with CANTORIX_PRINT_DTW_RESULTS=1 and keep its output line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/personal/centring.h"
#include "ostrel-hotword-lib/src/personal/personal_matcher.h"

namespace ostrel::personal {
namespace {

constexpr std::size_t kCeps = 6;  // rows carry 6 coefficients, 1..4 compared

// Raw Mersenne Twister output (fixed by the C++ standard) mapped to [-4, 4).
std::vector<float> SeededRows(std::size_t rows, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<float> m(rows * kCeps);
  for (float& x : m) x = static_cast<float>(rng() % 8000u) / 1000.0f - 4.0f;
  return m;
}

Template TemplateFromRows(const std::vector<float>& rows) {
  Template t;
  t.rows = rows.size() / kCeps;
  t.cols = 4;
  for (std::size_t r = 0; r < t.rows; ++r) {
    for (std::size_t c = 1; c < 5; ++c) t.values.push_back(rows[r * kCeps + c]);
  }
  CentreColumns(t.values.data(), t.rows, t.cols);
  PrepareForMatch(t);
  return t;
}

std::vector<float> CommittedConfidences() {
  std::vector<float> values;
  std::ifstream in(CANTORIX_DTW_RESULTS);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    for (float v; fields >> v;) values.push_back(v);  // printed with 9 digits: exact as float
  }
  return values;
}

TEST(PortableDtwResults, ConfidencesOfASeededStreamMatchTheCommittedValues) {
  auto data = std::make_shared<PersonalModelData>();
  data->window_length = 60;
  data->shift = 10;
  data->dtw_ref = 0.22f;
  data->from_mfcc = 1;
  data->to_mfcc = 5;
  data->band_radius = 3;
  const std::vector<float> phrase = SeededRows(50, 11);
  data->templates.push_back(TemplateFromRows(SeededRows(45, 12)));
  data->templates.push_back(TemplateFromRows(phrase));
  data->templates.push_back(TemplateFromRows(SeededRows(55, 13)));
  PersonalMatcher matcher(data);

  // Noise, the phrase, noise.
  std::vector<float> live = SeededRows(80, 14);
  live.insert(live.end(), phrase.begin(), phrase.end());
  const std::vector<float> tail = SeededRows(70, 15);
  live.insert(live.end(), tail.begin(), tail.end());
  std::vector<float> confidences;
  for (std::size_t r = 0; r < live.size() / kCeps; ++r) {
    if (auto c = matcher.PushRow(&live[r * kCeps])) confidences.push_back(*c);
  }

  if (std::getenv("CANTORIX_PRINT_DTW_RESULTS") != nullptr) {
    for (float v : confidences) std::printf("%.9g ", static_cast<double>(v));
    std::printf("\n");
  }
  const std::vector<float> committed = CommittedConfidences();
  ASSERT_EQ(committed.size(), confidences.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < confidences.size(); ++i) {
    const double diff = std::abs(static_cast<double>(confidences[i]) - committed[i]);
    largest = std::max(largest, diff);
    EXPECT_LE(diff, 1e-6) << "evaluation " << i;
  }
  std::printf("largest difference to the committed confidences: %g\n", largest);
  ::testing::Test::RecordProperty("largest_difference", std::to_string(largest));
}

}  // namespace
}  // namespace ostrel::personal
