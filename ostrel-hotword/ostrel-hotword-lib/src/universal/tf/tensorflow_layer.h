// The stage that runs the network: feature rows in, logit matrices out.
//
// Rows collect in a window; whenever it holds `window` rows (82) the first
// 82 are evaluated and the first `hop` (42) are dropped, so consecutive
// evaluations share 40 rows. With 10 ms frames the first evaluation comes
// after 82 frames and then one every 42 frames.
//
// Used by one thread at a time (its detector's).
#ifndef OSTREL_HOTWORD_UNIVERSAL_TF_TENSORFLOW_LAYER_H
#define OSTREL_HOTWORD_UNIVERSAL_TF_TENSORFLOW_LAYER_H

#include <deque>
#include <memory>
#include <vector>

#include "ostrel-hotword-lib/src/stage/stage.h"
#include "ostrel-hotword-lib/src/universal/tf/logit_message.h"
#include "ostrel-hotword-lib/src/universal/tf/tensorflow_config.h"
#include "ostrel-hotword-lib/src/universal/tf/tf_executor.h"

namespace ostrel::universal::tf {

class TensorFlowLayer final : public Stage<FeaturesMessage, LogitMessage> {
 public:
  TensorFlowLayer(std::unique_ptr<TfExecutor> executor, TensorFlowConfig config);

  // Empties the row window; always succeeds.
  Status clear() override;

  // Appends the rows one by one and evaluates each time the window fills.
  // An evaluation error ends the call with that error: the outputs of the
  // call are dropped and the window stays as it was at that moment.
  Result<std::vector<SharedLogits>> process(const SharedFeatures& message) override;

  size_t pending_rows() const { return window_.size(); }
  const TensorFlowConfig& config() const { return config_; }

 private:
  std::unique_ptr<TfExecutor> executor_;
  TensorFlowConfig config_;
  std::deque<std::vector<float>> window_;
};

}  // namespace ostrel::universal::tf

#endif  // OSTREL_HOTWORD_UNIVERSAL_TF_TENSORFLOW_LAYER_H
