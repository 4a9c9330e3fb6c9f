// The TfExecutor on our TensorFlow-graph runner (stand-ins/tf-graph-runner):
// the decoded graph, the evaluation plan of the output node, and the ids of
// the input and output nodes. Immutable after construction; every run
// evaluates in a fresh state, so nothing carries from one window to the next.
#ifndef OSTREL_HOTWORD_UNIVERSAL_TF_TF_GRAPH_RUNNER_H
#define OSTREL_HOTWORD_UNIVERSAL_TF_TF_GRAPH_RUNNER_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/universal/tf/tf_executor.h"
#include "tf_graph_runner/graph.h"
#include "tf_graph_runner/plan.h"

namespace ostrel::universal::tf {

// Engine errors leave as this prefix followed by the engine's debug
// rendering, e.g. `TensorFlow graph runner error: GraphError("...")`.
inline constexpr const char* kGraphRunnerErrorPrefix = "TensorFlow graph runner error: ";

class TfGraphRunner final : public TfExecutor {
 public:
  // The input is fed as a 2-D f32 tensor [rows, row length]; the output must
  // come out as a 2-D f32 tensor.
  Result<MatrixF32> run(const std::vector<std::vector<float>>& rows) const override;

 private:
  friend Result<TfGraphRunner> build_graph_runner(std::span<const uint8_t>, const std::string&, const std::string&);
  TfGraphRunner(tfgraph::Graph graph, tfgraph::Plan plan, tfgraph::NodeId input, tfgraph::NodeId output)
      : graph_(std::move(graph)), plan_(std::move(plan)), input_(input), output_(output) {}

  tfgraph::Graph graph_;
  tfgraph::Plan plan_;
  tfgraph::NodeId input_;
  tfgraph::NodeId output_;
};

// Decodes the bytes of "model.pb", finds the input then the output node by
// exact name and plans the output node's evaluation (unknown ops and cycles
// on its way are refused here, not at the first run).
Result<TfGraphRunner> build_graph_runner(std::span<const uint8_t> graph_bytes, const std::string& input_node_name,
                                         const std::string& output_node_name);

}  // namespace ostrel::universal::tf

#endif  // OSTREL_HOTWORD_UNIVERSAL_TF_TF_GRAPH_RUNNER_H
