// Second stage of a personal detector: live MFCC rows in, one confidence per
// evaluation out. Every row goes through the PersonalMatcher; all outputs of
// one call share that call's batch number.
#ifndef OSTREL_HOTWORD_PERSONAL_PERSONAL_LAYER_H
#define OSTREL_HOTWORD_PERSONAL_PERSONAL_LAYER_H

#include <cstdint>
#include <memory>

#include "ostrel-hotword-lib/src/personal/personal_matcher.h"
#include "ostrel-hotword-lib/src/personal/personal_model_data.h"
#include "ostrel-hotword-lib/src/stage/stage.h"

namespace ostrel::personal {

class PersonalLayer final : public Stage<FeaturesMessage, OutputMessage> {
 public:
  // The data must satisfy the limits the model checks (compared columns
  // within the rows, 1 <= shift <= window_length).
  explicit PersonalLayer(std::shared_ptr<const PersonalModelData> data);

  // Empties the window; the batch counter continues. Always succeeds.
  Status clear() override;
  // Reports no error of its own, except for rows narrower than the compared
  // coefficient range, which the model refuses before a layer is made.
  Result<std::vector<SharedOutput>> process(const SharedFeatures& message) override;

  std::uint64_t batch_counter() const { return batch_counter_; }

 private:
  std::uint64_t batch_counter_ = 0;
  PersonalMatcher matcher_;
};

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_PERSONAL_LAYER_H
