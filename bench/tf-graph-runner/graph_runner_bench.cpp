// One evaluation of the keyword-model-shaped graph, and decoding plus
// planning it, against the 40 ms detection cycle of the keyword nodes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tf_graph_runner/graph.h"
#include "tf_graph_runner/plan.h"

namespace {

// Reads the whole file at KEYWORD_GRAPH into memory. Each benchmark reads it once, outside its
// timed loop, so file reading is never timed.
std::vector<uint8_t> GraphBytes() {
  std::ifstream in(KEYWORD_GRAPH, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_KeywordGraphRun(benchmark::State& state) {
  std::vector<uint8_t> bytes = GraphBytes();
  tfgraph::Result<tfgraph::Graph> graph = tfgraph::Graph::Decode(bytes);
  if (!graph.ok()) {
    state.SkipWithError(graph.error().description().c_str());
    return;
  }
  const tfgraph::NodeId in = *graph.value().FindNode("inputs");
  const tfgraph::NodeId out = *graph.value().FindNode("logits");
  // The plan computes "logits" with "inputs" as its only fed node.
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(graph.value(), out, std::vector<tfgraph::NodeId>{in});
  std::vector<float> rows(82 * 13);
  // Fills a fixed 82 by 13 input: (i * 7919) % 200 lies in 0..199, which maps to -5.0..4.95; for
  // example, i = 1 gives 119 and so 0.95.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>((i * 7919) % 200) * 0.05f - 5.0f;
  for (auto _ : state) {
    // A fresh state each iteration means that creating it and setting the input count in the
    // timing as well as Run.
    tfgraph::EvalState eval = plan.value().NewState();
    eval.Set(in, tfgraph::Tensor::FromFloats({82, 13}, rows));
    tfgraph::Status st = plan.value().Run(eval);
    benchmark::DoNotOptimize(eval.Take(out));
    if (!st.ok()) state.SkipWithError(st.error().description().c_str());
  }
}
BENCHMARK(BM_KeywordGraphRun)->Unit(benchmark::kMicrosecond);

// This times decoding and planning together; the plan's ok result goes to DoNotOptimize.
void BM_KeywordGraphDecodeAndPlan(benchmark::State& state) {
  std::vector<uint8_t> bytes = GraphBytes();
  for (auto _ : state) {
    tfgraph::Result<tfgraph::Graph> graph = tfgraph::Graph::Decode(bytes);
    tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(
        graph.value(), *graph.value().FindNode("logits"), std::vector<tfgraph::NodeId>{*graph.value().FindNode("inputs")});
    benchmark::DoNotOptimize(plan.ok());
  }
}
BENCHMARK(BM_KeywordGraphDecodeAndPlan)->Unit(benchmark::kMicrosecond);

}  // namespace
