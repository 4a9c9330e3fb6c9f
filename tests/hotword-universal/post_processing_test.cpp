// Post-processing against a reference that recomputes every window from
// scratch in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ostrel-hotword-lib/src/universal/post_processing.h"

namespace ostrel::universal {
namespace {

using Rows = std::vector<std::vector<float>>;

// Recomputes each confidence from scratch. It takes the softmax of the row, shifted by the row's
// max so exp cannot overflow, then the mean of the last w_smooth+1 probability rows. Then, for
// every class but 0, it takes the highest smoothed value over the last w_max+1 rows and combines
// these as a geometric mean. For example, with w_smooth 2 at row 1 the window starts at row 0 and
// averages two rows.
std::vector<double> ReferenceConfidences(const Rows& rows, uint64_t w_smooth, uint64_t w_max) {
  std::vector<std::vector<double>> probs, smoothed;
  std::vector<double> out;
  for (const auto& row : rows) {
    const double m = *std::max_element(row.begin(), row.end());
    std::vector<double> p(row.size());
    double sum = 0;
    for (size_t c = 0; c < row.size(); ++c) sum += (p[c] = std::exp(row[c] - m));
    for (double& v : p) v /= sum;
    probs.push_back(p);
    const size_t t = probs.size() - 1;
    // Clamps the window start at row 0, so with w_smooth 4294967295 every row seen so far is
    // averaged.
    const size_t from = t >= w_smooth ? t - w_smooth : 0;
    std::vector<double> q(row.size(), 0.0);
    for (size_t i = from; i <= t; ++i)
      for (size_t c = 0; c < q.size(); ++c) q[c] += probs[i][c] / static_cast<double>(t - from + 1);
    smoothed.push_back(q);
    // The max window is clamped the same way and reads the smoothed rows, not the raw
    // probabilities.
    const size_t mfrom = t >= w_max ? t - w_max : 0;
    double product = 1;
    // Class 0 takes no part, and the product starts at 1, so a single class leaves it empty.
    for (size_t c = 1; c < row.size(); ++c) {
      double best = 0;
      for (size_t i = mfrom; i <= t; ++i) best = std::max(best, smoothed[i][c]);
      product *= best;
    }
    out.push_back(row.size() == 1 ? 1.0 : std::pow(product, 1.0 / static_cast<double>(row.size() - 1)));
  }
  return out;
}

// Copies rows from..from+count into a count x classes matrix; a count of 0 gives a message with no
// rows.
SharedLogits Message(const Rows& rows, size_t from, size_t count, size_t classes) {
  MatrixF32 m(count, classes);
  for (size_t r = 0; r < count; ++r)
    for (size_t c = 0; c < classes; ++c) m(r, c) = rows[from + r][c];
  return std::make_shared<const LogitMessage>(LogitMessage{std::move(m)});
}

TEST(PostProcessing, MatchesReferenceAcrossMessageSplits) {
  struct Case {
    uint32_t w_smooth, w_max;
    size_t classes;
  } cases[] = {{0, 0, 2}, {0, 2, 2}, {2, 3, 3}, {4, 0, 4}, {1, 1, 1}, {7, 20, 2}, {4294967295u, 4294967295u, 3}};
  std::mt19937 rng(4242);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  const size_t splits[] = {3, 0, 1, 7, 2, 0, 5, 12};  // rows per message, 30 in all
  for (const Case& c : cases) {
    Rows rows(30, std::vector<float>(c.classes));
    for (auto& row : rows)
      for (float& v : row) v = normal(rng);
    const std::vector<double> want = ReferenceConfidences(rows, uint64_t{c.w_smooth}, uint64_t{c.w_max});
    PostProcessingLayer layer(c.w_smooth, c.w_max);
    size_t at = 0;
    // batch_id is the index of the message, empty messages included, so the 8 splits end with
    // batch_counter 8.
    uint64_t call = 0;
    for (size_t n : splits) {
      Result<std::vector<SharedOutput>> out = layer.process(Message(rows, at, n, c.classes));
      ASSERT_TRUE(out.ok()) << out.error().Pretty();
      ASSERT_EQ(out.value().size(), n);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(out.value()[i]->batch_id, call);
        // The reference works in double and the layer's float result is compared within 2e-6.
        EXPECT_NEAR(out.value()[i]->confidence, want[at + i], 2e-6)
            << "w_smooth " << c.w_smooth << " w_max " << c.w_max << " row " << at + i;
      }
      at += n;
      ++call;
    }
    EXPECT_EQ(layer.batch_counter(), call);
  }
}

TEST(PostProcessing, SimpleRows) {
  PostProcessingLayer two(0, 0);
  // Equal logits give class 1 a probability of 0.5, and the geometric mean of that single term is
  // exactly 0.5.
  Result<std::vector<SharedOutput>> half = two.process(Message({{0.0f, 0.0f}}, 0, 1, 2));
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half.value()[0]->confidence, 0.5f);

  // One class: the product is empty.
  PostProcessingLayer one(3, 3);
  Result<std::vector<SharedOutput>> single = one.process(Message({{-4.0f}, {7.0f}}, 0, 2, 1));
  ASSERT_TRUE(single.ok());
  for (const auto& o : single.value()) EXPECT_EQ(o->confidence, 1.0f);
}

TEST(PostProcessing, ClearRestartsWindowsButNotBatchIds) {
  PostProcessingLayer layer(0, 5);
  ASSERT_TRUE(layer.process(Message({{0.0f, 9.0f}}, 0, 1, 2)).ok());  // a high row in the max window
  // clear must drop that row: otherwise w_max 5 would keep its near-1 probability as the max for
  // the next row.
  ASSERT_TRUE(layer.clear().ok());
  Result<std::vector<SharedOutput>> after = layer.process(Message({{0.0f, 0.0f}}, 0, 1, 2));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value()[0]->confidence, 0.5f);  // the high row is gone
  // clear does not reset the counter, so the second message still gets id 1.
  EXPECT_EQ(after.value()[0]->batch_id, 1u);
}

TEST(PostProcessing, BadRowsFailWithoutAdvancingTheCounter) {
  PostProcessingLayer layer(1, 1);
  ASSERT_TRUE(layer.process(Message({{1.0f, 2.0f}}, 0, 1, 2)).ok());
  // A 2 x 0 matrix has rows with no class to take a max of.
  Result<std::vector<SharedOutput>> empty = layer.process(std::make_shared<const LogitMessage>(LogitMessage{MatrixF32(2, 0)}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "no max found in a logit");
  // A refused message takes no batch id.
  EXPECT_EQ(layer.batch_counter(), 1u);

  // Three classes after two: refused instead of reading past the rows held.
  Result<std::vector<SharedOutput>> wider = layer.process(Message({{1.0f, 2.0f, 3.0f}}, 0, 1, 3));
  ASSERT_FALSE(wider.ok());
  EXPECT_EQ(wider.error().message(), "logit row of 3 classes after rows of 2 classes");
  EXPECT_EQ(layer.batch_counter(), 1u);

  // The windows still hold the first row, and a clear accepts a new width.
  Result<std::vector<SharedOutput>> next = layer.process(Message({{1.0f, 2.0f}}, 0, 1, 2));
  ASSERT_TRUE(next.ok());
  // Id 1 again, because both refused messages left the counter at 1.
  EXPECT_EQ(next.value()[0]->batch_id, 1u);
  ASSERT_TRUE(layer.clear().ok());
  EXPECT_TRUE(layer.process(Message({{1.0f, 2.0f, 3.0f}}, 0, 1, 3)).ok());
}

}  // namespace
}  // namespace ostrel::universal
