// The graph runner's output for the keyword-model-shaped graph and its seeded
// input (both generated on the build machine by make_graphs.py, so the same
// bytes in every pass) against committed logits. The runner's sums are our
// own float code (-ffp-contract=off, no reassociation), but its activations
// call libm, whose last bit may differ between x86 and ARM: the tolerance is
// 1e-5 of max(1, |logit|), well under the NumPy check's 1e-4. The largest
// difference is printed.
//
// To regenerate graph_results.txt after a deliberate change of the graph or
// the runner, run this test with CANTORIX_PRINT_GRAPH_RESULTS=1 and keep its
// output line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tensor_file.h"
#include "tf_graph_runner/graph.h"
#include "tf_graph_runner/plan.h"

namespace {

std::string CasePath(const std::string& file) { return std::string(GRAPH_CASES_DIR) + "/" + file; }

std::vector<double> CommittedLogits() {
  std::vector<double> logits;
  std::ifstream in(CANTORIX_GRAPH_RESULTS);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    for (float v; fields >> v;) logits.push_back(v);  // printed with 9 digits: exact as float
  }
  return logits;
}

TEST(PortableGraphResults, KeywordModelLogitsMatchTheCommittedValues) {
  std::ifstream in(CasePath("keyword_model.pb"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tfgraph::Result<tfgraph::Graph> graph = tfgraph::Graph::Decode(bytes);
  ASSERT_TRUE(graph.ok()) << graph.error().description();
  const std::optional<tfgraph::NodeId> out = graph.value().FindNode("logits");
  const std::optional<tfgraph::NodeId> inputs = graph.value().FindNode("inputs");
  ASSERT_TRUE(out.has_value() && inputs.has_value());
  const std::vector<tfgraph::NodeId> fed = {*inputs};
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(graph.value(), *out, fed);
  ASSERT_TRUE(plan.ok()) << plan.error().description();
  tfgraph::EvalState state = plan.value().NewState();
  std::optional<tfgraph::Tensor> x = ReadTensorFile(CasePath("keyword_model.feed.inputs.tensor"));
  ASSERT_TRUE(x.has_value());
  state.Set(*inputs, std::move(*x));
  ASSERT_TRUE(plan.value().Run(state).ok());
  std::optional<tfgraph::Tensor> got = state.Take(*out);
  ASSERT_TRUE(got.has_value());
  const auto& logits = got->floats();

  if (std::getenv("CANTORIX_PRINT_GRAPH_RESULTS") != nullptr) {
    for (float v : logits) std::printf("%.9g ", static_cast<double>(v));
    std::printf("\n");
  }
  const std::vector<double> committed = CommittedLogits();
  ASSERT_EQ(committed.size(), logits.size());
  double largest = 0.0;
  for (size_t i = 0; i < logits.size(); ++i) {
    const double diff = std::abs(static_cast<double>(logits[i]) - committed[i]);
    largest = std::max(largest, diff);
    EXPECT_LE(diff, 1e-5 * std::max(1.0, std::abs(committed[i]))) << "logit " << i;
  }
  std::printf("largest difference to the committed logits: %g\n", largest);
  ::testing::Test::RecordProperty("largest_difference", std::to_string(largest));
}

}  // namespace
