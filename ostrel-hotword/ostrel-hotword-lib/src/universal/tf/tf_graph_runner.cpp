/*
 * Wraps the tfgraph engine as a TfExecutor. build_graph_runner decodes the graph bytes, looks up
 * the input and output nodes by name and builds a plan for the output fed from the input, bounded
 * by the library's element limits. Each engine failure along the way becomes a prefixed Error. run
 * flattens the window rows into one row-major buffer and feeds it as a [rows, width] float tensor
 * to a new evaluation state. It then checks that the output is a 2-D float tensor and copies it
 * into a MatrixF32.
 */
#include "ostrel-hotword-lib/src/universal/tf/tf_graph_runner.h"

#include <cantorix/ostrel_hotword.h>

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::universal::tf {

namespace {

// Only engine failures pass through here. The output-shape checks in run return unprefixed errors.
Error EngineError(const tfgraph::Error& e) { return Error(kGraphRunnerErrorPrefix + e.DebugString()); }

}  // namespace

Result<TfGraphRunner> build_graph_runner(std::span<const uint8_t> graph_bytes, const std::string& input_node_name,
                                         const std::string& output_node_name) {
  tfgraph::Result<tfgraph::Graph> graph = tfgraph::Graph::Decode(graph_bytes);
  if (!graph.ok()) return EngineError(graph.error());
  std::optional<tfgraph::NodeId> input = graph.value().FindNode(input_node_name);
  if (!input) {
    return EngineError(tfgraph::Error("no node named " + DebugQuoted(std::string_view(input_node_name))));
  }
  std::optional<tfgraph::NodeId> output = graph.value().FindNode(output_node_name);
  if (!output) {
    return EngineError(tfgraph::Error("no node named " + DebugQuoted(std::string_view(output_node_name))));
  }
  // The single fed node: the plan evaluates the output given a value set on the input.
  const tfgraph::NodeId fed[] = {*input};
  tfgraph::Limits limits;
  limits.max_elements = OSTREL_HOTWORD_MAX_TENSOR_ELEMENTS;
  limits.max_graph_elements = OSTREL_HOTWORD_MAX_GRAPH_ELEMENTS;
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(graph.value(), *output, fed, limits);
  if (!plan.ok()) return EngineError(plan.error());
  return TfGraphRunner(std::move(graph).value(), std::move(plan).value(), *input, *output);
}

Result<MatrixF32> TfGraphRunner::run(const std::vector<std::vector<float>>& rows) const {
  // The first row's length sets the width every other row must match. An empty window gives width
  // 0 and a [0, 0] tensor. For example, 82 rows of 13 values give a [82, 13] tensor of 1066
  // floats.
  const size_t width = rows.empty() ? 0 : rows.front().size();
  std::vector<float> values;
  values.reserve(rows.size() * width);
  for (const std::vector<float>& row : rows) {
    // Rows of another length would shift every later row; refuse them.
    if (row.size() != width) {
      return EngineError(tfgraph::Error("input rows of " + std::to_string(width) + " and " +
                                        std::to_string(row.size()) + " values"));
    }
    values.insert(values.end(), row.begin(), row.end());
  }
  tfgraph::EvalState state = plan_.NewState();
  state.Set(input_, tfgraph::Tensor::FromFloats(
                        {static_cast<int64_t>(rows.size()), static_cast<int64_t>(width)}, std::move(values)));
  tfgraph::Status st = plan_.Run(state);
  if (!st.ok()) return EngineError(st.error());
  std::optional<tfgraph::Tensor> out = state.Take(output_);
  if (!out) return Error("Output node did not produce any output");
  if (out->dtype() != tfgraph::DType::kFloat) return Error("Result expected to be matrix of f32");
  if (out->rank() != 2) {
    return Error("Result expected to be matrix of f32, got a tensor of shape " + tfgraph::ShapeString(out->shape()));
  }
  // The tensor's two dimensions, cast from int64, size the matrix, and its floats are copied
  // element for element in row-major order.
  MatrixF32 logits(static_cast<size_t>(out->dim(0)), static_cast<size_t>(out->dim(1)));
  std::copy(out->floats().begin(), out->floats().end(), logits.data().begin());
  return logits;
}

}  // namespace ostrel::universal::tf
