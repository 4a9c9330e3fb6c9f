// Fuzz target: arbitrary bytes as a graph file. Decoding, planning the last
// node and one run with every placeholder fed must never crash, hang or
// allocate beyond the (here small) tensor limits.
#include <cstdint>
#include <vector>

#include "tf_graph_runner/graph.h"
#include "tf_graph_runner/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tfgraph::Result<tfgraph::Graph> graph = tfgraph::Graph::Decode(std::span<const uint8_t>(data, size));
  if (!graph.ok() || graph.value().size() == 0) return 0;
  const tfgraph::Graph& g = graph.value();
  std::vector<tfgraph::NodeId> fed;
  for (tfgraph::NodeId id = 0; id < g.size(); ++id) {
    if (g.op(id) == "Placeholder") fed.push_back(id);
  }
  const tfgraph::Limits limits{4096, 8};
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(g, g.size() - 1, fed, limits);
  if (!plan.ok()) return 0;
  tfgraph::EvalState state = plan.value().NewState();
  for (tfgraph::NodeId id : fed) {
    state.Set(id, tfgraph::Tensor::FromFloats({6, 4}, std::vector<float>(24, 0.5f)));
  }
  (void)plan.value().Run(state);
  return 0;
}
