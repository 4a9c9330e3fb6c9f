/*
 * Keeps live rows in a fixed ring; when it is full, copies it oldest-first, centres the copy,
 * drops `shift` rows and returns the best DTW probability over all templates.
 */
#include "ostrel-hotword-lib/src/personal/personal_matcher.h"

#include <algorithm>

#include "ostrel-hotword-lib/src/personal/centring.h"

namespace ostrel::personal {

float CombineProbabilities(float running, float next) { return running > next ? running : next; }

PersonalMatcher::PersonalMatcher(std::shared_ptr<const PersonalModelData> data)
    : data_(std::move(data)),
      cols_(data_->compared_columns()),
      ring_(static_cast<std::size_t>(data_->window_length) * cols_),
      window_(ring_.size()),
      window_norms_(data_->window_length),
      column_means_(cols_) {}

std::optional<float> PersonalMatcher::PushRow(const float* row) {
  const std::size_t length = data_->window_length;
  // The slot after the newest row: length 5, first_ 3 and count_ 4 give (3+4)%5 = 2.
  const std::size_t slot = (first_ + count_) % length;
  std::copy_n(row + data_->from_mfcc, cols_, ring_.begin() + static_cast<std::ptrdiff_t>(slot * cols_));
  ++count_;
  // Only a full window evaluates; Evaluate leaves count_ at length - shift, so evaluations come
  // every shift rows.
  if (count_ != length) return std::nullopt;
  return Evaluate();
}

void PersonalMatcher::Clear() {
  first_ = 0;
  count_ = 0;
}

float PersonalMatcher::Evaluate() {
  const std::size_t length = data_->window_length;
  // Oldest row first: the ring from first_ to its end, then from its start.
  const auto oldest = ring_.begin() + static_cast<std::ptrdiff_t>(first_ * cols_);
  const auto rest = std::copy(oldest, ring_.end(), window_.begin());
  std::copy(ring_.begin(), oldest, rest);
  // Centring the copy leaves the ring raw, so overlapping rows are centred again with the next
  // window's own means.
  CentreColumns(window_.data(), length, cols_, column_means_.data());
  // The window moves on by `shift` rows; the copy above keeps all of them
  // for this evaluation.
  first_ = (first_ + data_->shift) % length;
  // Since shift <= window_length, count_ cannot underflow.
  count_ -= data_->shift;

  const MatrixView w{window_.data(), length, cols_};
  // Computed once per evaluation and shared by every template.
  RowNorms(w, window_norms_);
  float confidence = 0.0f;
  for (std::size_t k = 0; k < data_->templates.size(); ++k) {
    const Template& t = data_->templates[k];
    const float p = DtwProbability(t.for_match(), w, window_norms_.data(), data_->band_radius, data_->dtw_ref, scratch_);
    confidence = k == 0 ? p : CombineProbabilities(confidence, p);
  }
  return confidence;
}

}  // namespace ostrel::personal
