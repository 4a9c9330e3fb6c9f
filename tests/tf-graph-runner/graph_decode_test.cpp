// Decoding and planning: what the runner refuses before any op runs.
#include <gtest/gtest.h>

#include "cantorix_tf_graph.pb.h"
#include "tf_graph_runner/graph.h"
#include "tf_graph_runner/plan.h"

namespace {

using cantorix::tfgraph::GraphDef;

// Serializes with protobuf and copies the result into a byte vector for Graph::Decode.
std::vector<uint8_t> Bytes(const GraphDef& def) {
  std::string s = def.SerializeAsString();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Inputs use TensorFlow's forms: "node", "node:k" for output k and "^node" for a control input.
void AddNode(GraphDef& def, const std::string& name, const std::string& op, std::vector<std::string> inputs = {}) {
  auto* n = def.add_node();
  n->set_name(name);
  n->set_op(op);
  for (auto& i : inputs) n->add_input(i);
}

TEST(GraphDecode, RefusesWhatIsNotAGraph) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  GraphDef dup;
  AddNode(dup, "a", "Placeholder");
  AddNode(dup, "a", "Identity");
  GraphDef dangling;
  AddNode(dangling, "a", "Identity", {"nowhere:0"});
  GraphDef unnamed;
  AddNode(unnamed, "", "Identity");
  GraphDef no_op;
  AddNode(no_op, "a", "");
  // Two byte strings that do not decode, then four messages that decode but break the runner's own
  // rules: a repeated name, an input naming no node, an empty name and an empty op. Each error
  // must contain its text.
  const Case cases[] = {
      {{0x0a, 0x05, 0x01}, "do not decode"},    // truncated length-delimited field
      {{0xff, 0xff, 0xff, 0xff, 0xff}, "do not decode"},
      {Bytes(dup), "two nodes are named 'a'"},
      {Bytes(dangling), "input 'nowhere:0', which names no node"},
      {Bytes(unnamed), "node #0 has no name"},
      {Bytes(no_op), "node 'a' has no op"},
  };
  for (const Case& c : cases) {
    tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode(c.bytes);
    ASSERT_FALSE(g.ok()) << c.text;
    EXPECT_NE(g.error().description().find(c.text), std::string::npos) << g.error().description();
  }
}

// Zero bytes are a valid protobuf message with no nodes, so Decode succeeds and every lookup
// misses.
TEST(GraphDecode, EmptyBytesAreAnEmptyGraph) {
  tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode({});
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g.value().size(), 0);
  EXPECT_FALSE(g.value().FindNode("logits").has_value());
}

TEST(GraphDecode, ParsesInputForms) {
  GraphDef def;
  AddNode(def, "x", "Placeholder");
  AddNode(def, "y", "Identity", {"x:0", "^x", "x"});
  tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode(Bytes(def));
  ASSERT_TRUE(g.ok()) << g.error().description();
  // Node ids follow the file's order, so y is 1 and x is 0. "x:0" is a data input, "^x" a control
  // input, and a bare "x" resolves to node 0.
  const auto& in = g.value().inputs(1);
  ASSERT_EQ(in.size(), 3u);
  EXPECT_FALSE(in[0].control);
  EXPECT_TRUE(in[1].control);
  EXPECT_EQ(in[2].node, 0);
}

// Unknown fields (a real GraphDef carries many) are skipped.
TEST(GraphDecode, SkipsFieldsItDoesNotKnow) {
  GraphDef def;
  AddNode(def, "x", "Placeholder");
  std::string bytes = def.SerializeAsString();
  // Tag 0x2a is field 5 with wire type 2 (length-delimited), and the length is 4, so Decode must
  // step over the four bytes that follow.
  bytes += std::string("\x2a\x04\x08\x01\x10\x01", 6);  // field 5, 4 bytes of content
  tfgraph::Result<tfgraph::Graph> g =
      tfgraph::Graph::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(g.ok()) << g.error().description();
  EXPECT_TRUE(g.value().FindNode("x").has_value());
}

// At a depth of 200000 Identity nodes, a recursive walk from the output back to n0 could exhaust
// the stack. Build and Run must both succeed.
TEST(GraphPlan, LongChainsNeedNoRecursion) {
  GraphDef def;
  AddNode(def, "n0", "Placeholder");
  const int length = 200000;
  for (int i = 1; i <= length; ++i) AddNode(def, "n" + std::to_string(i), "Identity", {"n" + std::to_string(i - 1)});
  tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode(Bytes(def));
  ASSERT_TRUE(g.ok());
  tfgraph::NodeId in = *g.value().FindNode("n0");
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(g.value(), *g.value().FindNode("n" + std::to_string(length)),
                                                             std::vector<tfgraph::NodeId>{in});
  ASSERT_TRUE(plan.ok()) << plan.error().description();
  tfgraph::EvalState state = plan.value().NewState();
  state.Set(in, tfgraph::Tensor::FromFloats({2}, {1.0f, -2.0f}));
  ASSERT_TRUE(plan.value().Run(state).ok());
}

// Add reads a twice, and side only as a control input. After Run, each intermediate is dropped and
// only x and out remain: |-1.5| + |-1.5| = 3 and 2 + 2 = 4.
TEST(GraphPlan, RunKeepsOnlyTheOutputAndTheFedValues) {
  GraphDef def;
  AddNode(def, "x", "Placeholder");
  AddNode(def, "a", "Abs", {"x"});
  AddNode(def, "side", "Relu", {"x"});
  AddNode(def, "b", "Add", {"a", "a", "^side"});
  AddNode(def, "out", "Identity", {"b"});
  tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode(Bytes(def));
  ASSERT_TRUE(g.ok());
  const tfgraph::Graph& graph = g.value();
  tfgraph::NodeId x = *graph.FindNode("x");
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(graph, *graph.FindNode("out"), std::vector{x});
  ASSERT_TRUE(plan.ok());
  tfgraph::EvalState state = plan.value().NewState();
  state.Set(x, tfgraph::Tensor::FromFloats({2}, {-1.5f, 2.0f}));
  ASSERT_TRUE(plan.value().Run(state).ok());
  for (const char* gone : {"a", "side", "b"}) EXPECT_EQ(state.Get(*graph.FindNode(gone)), nullptr) << gone;
  ASSERT_NE(state.Get(x), nullptr);
  const tfgraph::Tensor* out = state.Get(*graph.FindNode("out"));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->floats()[0], 3.0f);
  EXPECT_EQ(out->floats()[1], 4.0f);
}

// Decode accepts the self-reference because the name exists. Only Build finds the cycle, and its
// message spells the loop out.
TEST(GraphPlan, SelfLoopIsACycle) {
  GraphDef def;
  AddNode(def, "a", "Identity", {"a"});
  tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode(Bytes(def));
  ASSERT_TRUE(g.ok());
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(g.value(), 0, {});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().description(), "the graph has a cycle: 'a' -> 'a'");
}

// One Const declared as 100 float elements with a single float_val. It passes the default limits
// and must fail once the per-tensor limit is 50.
TEST(GraphPlan, LimitsAreConfigurable) {
  GraphDef def;
  auto* n = def.add_node();
  n->set_name("c");
  n->set_op("Const");
  auto* t = (*n->mutable_attr())["value"].mutable_tensor();
  t->set_dtype(1);
  t->mutable_tensor_shape()->add_dim()->set_size(100);
  t->add_float_val(2.0f);
  tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode(Bytes(def));
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(tfgraph::Plan::Build(g.value(), 0, {}).ok());
  tfgraph::Result<tfgraph::Plan> small = tfgraph::Plan::Build(g.value(), 0, {}, tfgraph::Limits{50, 16});
  ASSERT_FALSE(small.ok());
  EXPECT_NE(small.error().description().find("exceeds the limit of 50 elements"), std::string::npos);
}

// Three constants of 40 elements packed into "out": all within the
// per-tensor cap, together 120 at plan time, and 240 alive at once while
// "out" is made (the constants' values and the packed result).
TEST(GraphPlan, WholeGraphLimitCountsConstantsTogetherAndLiveValues) {
  GraphDef def;
  auto* out = def.add_node();
  out->set_name("out");
  out->set_op("Pack");
  for (int k = 0; k < 3; ++k) {
    auto* n = def.add_node();
    n->set_name("c" + std::to_string(k));
    n->set_op("Const");
    auto* t = (*n->mutable_attr())["value"].mutable_tensor();
    t->set_dtype(1);
    t->mutable_tensor_shape()->add_dim()->set_size(40);
    t->add_float_val(1.0f);
    out->add_input(n->name());
  }
  tfgraph::Result<tfgraph::Graph> g = tfgraph::Graph::Decode(Bytes(def));
  ASSERT_TRUE(g.ok());
  // The third Limits field is the whole-graph limit. At 119, one below the constants' 120
  // elements, Build refuses before anything runs.
  tfgraph::Result<tfgraph::Plan> tight = tfgraph::Plan::Build(g.value(), 0, {}, tfgraph::Limits{50, 16, 119});
  ASSERT_FALSE(tight.ok());
  EXPECT_EQ(tight.error().description(), "the graph's constants exceed the limit of 119 elements for a whole graph");
  for (int64_t limit : {239, 240}) {
    SCOPED_TRACE(limit);
    // The per-tensor limit is raised to 200, so the 120-element result of Pack is not what trips.
    // Only the whole-graph limit decides between 239 and 240.
    tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(g.value(), 0, {}, tfgraph::Limits{200, 16, limit});
    ASSERT_TRUE(plan.ok()) << plan.error().description();
    tfgraph::EvalState state = plan.value().NewState();
    tfgraph::Status run = plan.value().Run(state);
    if (limit == 240) {
      EXPECT_TRUE(run.ok()) << run.error().description();
    } else {
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error().description(), "Pack 'out': the values alive at once exceed the limit of 239 elements for a whole graph");
    }
  }
}

TEST(GraphError, DebugRenderingQuotesTheDescription) {
  // The description is written with C-style escapes inside GraphError(...): the quote becomes \"
  // and the newline \n.
  EXPECT_EQ(tfgraph::Error("op 'a\"b' failed\n").DebugString(), "GraphError(\"op 'a\\\"b' failed\\n\")");
}

}  // namespace
