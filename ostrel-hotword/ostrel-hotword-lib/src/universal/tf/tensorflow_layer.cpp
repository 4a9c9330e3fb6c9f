/*
 * Runs the network over a sliding window of feature rows. Rows from each features message are
 * appended one by one, and each time the deque holds config_.window rows the executor evaluates a
 * copy of them. One LogitMessage is emitted per evaluation.
 */
#include "ostrel-hotword-lib/src/universal/tf/tensorflow_layer.h"

namespace ostrel::universal::tf {

TensorFlowLayer::TensorFlowLayer(std::unique_ptr<TfExecutor> executor, TensorFlowConfig config)
    : executor_(std::move(executor)), config_(std::move(config)) {}

Status TensorFlowLayer::clear() {
  window_.clear();
  return Ok();
}

Result<std::vector<SharedLogits>> TensorFlowLayer::process(const SharedFeatures& message) {
  std::vector<SharedLogits> outputs;
  const MatrixF32& features = message->features;
  for (size_t r = 0; r < features.rows(); ++r) {
    std::span<const float> row = features.row(r);
    window_.emplace_back(row.begin(), row.end());
    if (window_.size() < config_.window) continue;
    // The deque never grows past window here, because each fill is evaluated at once. With hop 42
    // of window 82, 40 rows remain and the next evaluation comes 42 rows later.
    std::vector<std::vector<float>> rows(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(config_.window));
    // The hop rows are erased before the run, so a failed evaluation has already dropped them. The
    // copied rows do not depend on the deque.
    window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(config_.hop()));
    OSTREL_TRY_ASSIGN(MatrixF32 logits, executor_->run(rows));
    outputs.push_back(std::make_shared<const LogitMessage>(LogitMessage{std::move(logits)}));
  }
  return outputs;
}

}  // namespace ostrel::universal::tf
