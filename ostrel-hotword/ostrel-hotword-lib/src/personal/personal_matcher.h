// The synchronous core of a personal detector: a sliding window of live
// feature rows that, every `shift` rows once `window_length` rows are there,
// is centred and compared with every template by DTW. The best match is the
// confidence of that evaluation.
//
// All buffers are sized when the matcher is made; pushing rows allocates
// nothing. Thread contract: one thread at a time per matcher; the model data
// is shared read-only.
#ifndef OSTREL_HOTWORD_PERSONAL_PERSONAL_MATCHER_H
#define OSTREL_HOTWORD_PERSONAL_PERSONAL_MATCHER_H

#include <memory>
#include <optional>
#include <vector>

#include "ostrel-hotword-lib/src/personal/dtw.h"
#include "ostrel-hotword-lib/src/personal/personal_model_data.h"

namespace ostrel::personal {

class PersonalMatcher {
 public:
  // The data must satisfy 1 <= shift <= window_length (the model refuses
  // anything else before a matcher is made).
  explicit PersonalMatcher(std::shared_ptr<const PersonalModelData> data);

  // Appends one feature row; `row` holds at least `to_mfcc` coefficients, of
  // which from_mfcc..to_mfcc-1 are kept. Returns the confidence when the
  // window became full and was evaluated.
  std::optional<float> PushRow(const float* row);

  // Forgets the window: the next evaluation needs window_length new rows.
  void Clear();

  std::size_t rows_in_window() const { return count_; }
  const PersonalModelData& data() const { return *data_; }

 private:
  float Evaluate();

  std::shared_ptr<const PersonalModelData> data_;
  std::size_t cols_;
  // Ring of window_length rows: the oldest at first_, count_ rows in use.
  std::vector<float> ring_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::vector<float> window_;  // the evaluated, centred copy (rows x cols_)
  std::vector<float> window_norms_;
  std::vector<float> column_means_;
  DtwScratch scratch_;
};

// The confidence of one evaluation from the templates' probabilities, in
// template order: a later probability replaces the running value unless the
// running value is strictly greater (so ties and NaN give way to the later).
float CombineProbabilities(float running, float next);

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_PERSONAL_MATCHER_H
