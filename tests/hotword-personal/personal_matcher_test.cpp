// The sliding window of a personal detector: when it evaluates, what it
// compares (centred windows against every template) and how the templates'
// probabilities combine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "ostrel-hotword-lib/src/personal/centring.h"
#include "ostrel-hotword-lib/src/personal/personal_matcher.h"

namespace ostrel::personal {
namespace {

constexpr std::size_t kCeps = 6;  // live rows carry 6 coefficients, 1..4 compared

std::vector<float> RandomRows(std::size_t rows, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> v(0.0f, 2.0f);
  std::vector<float> m(rows * kCeps);
  for (float& x : m) x = v(rng);
  return m;
}

Template TemplateFromRows(const std::vector<float>& rows, std::uint32_t from, std::uint32_t to) {
  Template t;
  t.rows = rows.size() / kCeps;
  t.cols = to - from;
  for (std::size_t r = 0; r < t.rows; ++r) {
    for (std::size_t c = from; c < to; ++c) t.values.push_back(rows[r * kCeps + c]);
  }
  CentreColumns(t.values.data(), t.rows, t.cols);
  PrepareForMatch(t);
  return t;
}

std::shared_ptr<PersonalModelData> Data(std::uint32_t window_length, std::uint32_t shift) {
  auto d = std::make_shared<PersonalModelData>();
  d->window_length = window_length;
  d->shift = shift;
  d->dtw_ref = 0.22f;
  d->from_mfcc = 1;
  d->to_mfcc = 5;
  d->band_radius = 3;
  return d;
}

TEST(PersonalMatcher, EvaluatesEveryShiftRowsOnceTheWindowIsFull) {
  auto data = Data(100, 10);
  data->templates.push_back(TemplateFromRows(RandomRows(90, 1), 1, 5));
  PersonalMatcher matcher(data);
  const std::vector<float> rows = RandomRows(129, 2);
  std::vector<std::size_t> evaluated_after;
  for (std::size_t r = 0; r < 129; ++r) {
    if (matcher.PushRow(&rows[r * kCeps])) evaluated_after.push_back(r + 1);
  }
  EXPECT_EQ((std::vector<std::size_t>{100, 110, 120}), evaluated_after);
  EXPECT_EQ(99u, matcher.rows_in_window());

  matcher.Clear();
  std::size_t pushed = 0;
  while (!matcher.PushRow(&rows[(pushed % 129) * kCeps])) ++pushed;
  EXPECT_EQ(99u, pushed);  // a full window of new rows after a clear
}

TEST(PersonalMatcher, WindowEqualToATemplateGivesTheLargestConfidence) {
  const std::vector<float> phrase = RandomRows(40, 3);
  auto data = Data(40, 40);
  data->templates.push_back(TemplateFromRows(RandomRows(40, 4), 1, 5));
  data->templates.push_back(TemplateFromRows(phrase, 1, 5));
  data->templates.push_back(TemplateFromRows(RandomRows(40, 5), 1, 5));
  PersonalMatcher matcher(data);
  std::optional<float> confidence;
  // Columns outside 1..4 do not matter, and an offset per column is removed
  // by the centring.
  std::vector<float> live = phrase;
  for (std::size_t r = 0; r < 40; ++r) {
    live[r * kCeps + 0] = 1000.0f;
    live[r * kCeps + 2] += 7.0f;
    confidence = matcher.PushRow(&live[r * kCeps]);
  }
  ASSERT_TRUE(confidence.has_value());
  EXPECT_NEAR(1.0f / (1.0f + std::exp(-1.0f)), *confidence, 2e-6f);
}

TEST(PersonalMatcher, LaterTemplatesWinTiesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(0.6f, CombineProbabilities(0.6f, 0.4f));
  EXPECT_EQ(0.7f, CombineProbabilities(0.6f, 0.7f));
  EXPECT_TRUE(std::isnan(CombineProbabilities(0.6f, nan)));
  EXPECT_EQ(0.3f, CombineProbabilities(nan, 0.3f));

  // A template of zeros (a one-frame recording, centred) has no direction:
  // it matches nothing, so it leaves the finite template's confidence alone.
  auto data = Data(20, 5);
  data->templates.push_back(TemplateFromRows(RandomRows(20, 6), 1, 5));
  auto alone = std::make_shared<PersonalModelData>(*data);
  data->templates.push_back(TemplateFromRows(RandomRows(1, 7), 1, 5));
  PersonalMatcher matcher(data);
  PersonalMatcher matcher_alone(alone);
  const std::vector<float> rows = RandomRows(20, 8);
  std::optional<float> confidence, confidence_alone;
  for (std::size_t r = 0; r < 20; ++r) {
    confidence = matcher.PushRow(&rows[r * kCeps]);
    confidence_alone = matcher_alone.PushRow(&rows[r * kCeps]);
  }
  ASSERT_TRUE(confidence.has_value() && confidence_alone.has_value());
  EXPECT_EQ(*confidence_alone, *confidence);
}

// Without compared columns every row is without direction: each cell costs
// the most a cosine distance can (2, over the path length 10 + 10), the
// diagonal path sums to 1, and the confidence is 1 / (1 + e^((1 - 0.22) / 0.22)).
TEST(PersonalMatcher, EmptyCoefficientRangeMatchesNothing) {
  auto data = Data(10, 10);
  data->from_mfcc = 3;
  data->to_mfcc = 3;
  Template empty;
  empty.rows = 10;
  PrepareForMatch(empty);
  data->templates.push_back(empty);
  PersonalMatcher matcher(data);
  const std::vector<float> rows = RandomRows(10, 9);
  std::optional<float> confidence;
  for (std::size_t r = 0; r < 10; ++r) confidence = matcher.PushRow(&rows[r * kCeps]);
  ASSERT_TRUE(confidence.has_value());
  EXPECT_NEAR(1.0 / (1.0 + std::exp((1.0 - 0.22) / 0.22)), *confidence, 1e-6);
}

}  // namespace
}  // namespace ostrel::personal
