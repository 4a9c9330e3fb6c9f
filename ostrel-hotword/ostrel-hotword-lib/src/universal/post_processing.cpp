/*
 * Turns rows of network scores into confidences through two sliding windows kept across calls.
 * process walks one message's rows and stamps each output with the call's batch number. ProcessRow
 * applies the softmax, appends the probabilities to the smoothing window and the smoothed row to
 * the maxima window. Each window is trimmed only after it has been read.
 */
#include "ostrel-hotword-lib/src/universal/post_processing.h"

#include <cmath>

namespace ostrel::universal {

PostProcessingLayer::PostProcessingLayer(uint32_t w_smooth, uint32_t w_max)
    : w_smooth_(w_smooth),
      w_max_(w_max),
      smooth_rows_(uint64_t{w_smooth} + 1),
      max_rows_(uint64_t{w_max} + 1) {}

Status PostProcessingLayer::clear() {
  maxima_.clear();
  smoothing_.clear();
  return Ok();
}

Result<float> PostProcessingLayer::ProcessRow(std::span<const float> row) {
  if (row.empty()) return Error("no max found in a logit");
  // Rows of another class count cannot be averaged with the ones in the
  // windows (and would be read out of bounds).
  const std::deque<Proba>& held = smoothing_.empty() ? maxima_ : smoothing_;
  if (!held.empty() && held.back().size() != row.size()) {
    return Error("logit row of " + std::to_string(row.size()) + " classes after rows of " +
                 std::to_string(held.back().size()) + " classes");
  }
  const Logit logit(row.begin(), row.end());

  // A later value replaces the maximum unless the maximum is greater (ties
  // and NaN take the later value).
  float m = logit[0];
  for (size_t c = 1; c < logit.size(); ++c) m = m > logit[c] ? m : logit[c];
  Proba p(logit.size());
  float sum = 0.0f;
  for (size_t c = 0; c < logit.size(); ++c) {
    // Subtracting the maximum keeps every exponent at or below 0, so exp cannot overflow. Scores
    // [1, 3] give exp(-2) and exp(0), about [0.12, 0.88] after normalising.
    p[c] = std::exp(logit[c] - m);
    sum += p[c];
  }
  for (float& v : p) v /= sum;
  smoothing_.push_back(std::move(p));

  const float n = static_cast<float>(smoothing_.size());
  Proba q(row.size(), 0.0f);
  for (size_t c = 0; c < q.size(); ++c) {
    float total = 0.0f;
    for (const Proba& entry : smoothing_) total += entry[c];
    q[c] = total / n;
  }
  // The pop comes after the mean, so the mean covers the new row and up to w_smooth earlier ones;
  // w_smooth 2 averages the last 3 rows.
  if (smoothing_.size() >= smooth_rows_) smoothing_.pop_front();
  maxima_.push_back(std::move(q));

  const size_t classes = maxima_.front().size();
  float product = 1.0f;
  // Class 0 is skipped. With 3 classes whose window maxima for classes 1 and 2 are 0.5 and 0.8,
  // the product is 0.4 and the confidence is sqrt(0.4), about 0.632.
  for (size_t c = 1; c < classes; ++c) {
    float best = maxima_.front()[c];
    for (size_t i = 1; i < maxima_.size(); ++i) best = best > maxima_[i][c] ? best : maxima_[i][c];
    product *= best;
  }
  if (maxima_.size() >= max_rows_) maxima_.pop_front();
  // This check comes after the pop, so a single-class row still moves both windows forward.
  if (classes <= 1) return 1.0f;
  return std::pow(product, 1.0f / static_cast<float>(classes - 1));
}

Result<std::vector<SharedOutput>> PostProcessingLayer::process(const SharedLogits& message) {
  std::vector<SharedOutput> outputs;
  const MatrixF32& logits = message->logits;
  for (size_t r = 0; r < logits.rows(); ++r) {
    OSTREL_TRY_ASSIGN(float confidence, ProcessRow(logits.row(r)));
    outputs.push_back(std::make_shared<const OutputMessage>(OutputMessage{batch_counter_, confidence}));
  }
  ++batch_counter_;  // wraps at 2^64
  return outputs;
}

}  // namespace ostrel::universal
