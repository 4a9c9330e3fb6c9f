// Last stage of the universal detector: each row of network scores becomes
// one detection confidence.
//
// Per row: softmax (maximum subtracted) to probabilities; the mean of the
// last w_smooth + 1 probability rows; per class, the maximum of the last
// w_max + 1 smoothed rows; the confidence is the geometric mean of those
// maxima over every class but class 0 (1.0 with a single class).
//
// Used by one thread at a time (its detector's).
#ifndef OSTREL_HOTWORD_UNIVERSAL_POST_PROCESSING_H
#define OSTREL_HOTWORD_UNIVERSAL_POST_PROCESSING_H

#include <cstdint>
#include <deque>
#include <vector>

#include "ostrel-hotword-lib/src/stage/stage.h"
#include "ostrel-hotword-lib/src/universal/tf/logit_message.h"

namespace ostrel::universal {

using Logit = std::vector<float>;  // one row of raw scores, one per class
using Proba = std::vector<float>;  // one row of probabilities

class PostProcessingLayer final : public Stage<LogitMessage, OutputMessage> {
 public:
  PostProcessingLayer(uint32_t w_smooth, uint32_t w_max);

  // Empties both windows; the batch counter goes on.
  Status clear() override;

  // One OutputMessage per row, all with the call's batch id; the counter
  // grows by one per call, also for a message without rows. Errors: an
  // empty row ("no max found in a logit"), or a row whose class count
  // differs from the rows still in the windows; the outputs of the call are
  // dropped, the windows keep what earlier rows appended and the counter
  // does not grow.
  Result<std::vector<SharedOutput>> process(const SharedLogits& message) override;

  uint64_t batch_counter() const { return batch_counter_; }
  uint32_t w_smooth() const { return w_smooth_; }
  uint32_t w_max() const { return w_max_; }

 private:
  Result<float> ProcessRow(std::span<const float> row);

  uint64_t batch_counter_ = 0;
  uint32_t w_smooth_;
  uint32_t w_max_;
  // Window lengths w + 1, in 64 bits so that a window of 2^32 - 1 does not
  // wrap to 0.
  uint64_t smooth_rows_;
  uint64_t max_rows_;
  std::deque<Proba> smoothing_;  // at most w_smooth + 1 rows between calls
  std::deque<Proba> maxima_;     // at most w_max + 1 smoothed rows between calls
};

}  // namespace ostrel::universal

#endif  // OSTREL_HOTWORD_UNIVERSAL_POST_PROCESSING_H
