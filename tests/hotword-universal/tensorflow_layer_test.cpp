// The TensorFlow layer's row window and the graph-runner executor, on small
// graphs built here (the network's arithmetic is the graph runner's tests').
#include <gtest/gtest.h>

#include "cantorix_tf_graph.pb.h"
#include "ostrel-hotword-lib/src/universal/tf/tensorflow_layer.h"
#include "ostrel-hotword-lib/src/universal/tf/tf_graph_runner.h"

namespace ostrel::universal::tf {
namespace {

using cantorix::tfgraph::GraphDef;

// Appends a node with the given op, wired to the named input nodes.
void AddNode(GraphDef& g, const std::string& name, const std::string& op, std::vector<std::string> inputs = {}) {
  auto* n = g.add_node();
  n->set_name(name);
  n->set_op(op);
  for (auto& i : inputs) n->add_input(i);
}

// Appends a Const node whose value attribute is a one-dimensional tensor of values.size() entries
// held in int_val.
void AddIntConst(GraphDef& g, const std::string& name, std::vector<int32_t> values) {
  auto* n = g.add_node();
  n->set_name(name);
  n->set_op("Const");
  auto* t = (*n->mutable_attr())["value"].mutable_tensor();
  t->set_dtype(3);
  t->mutable_tensor_shape()->add_dim()->set_size(static_cast<int64_t>(values.size()));
  for (int32_t v : values) t->add_int_val(v);
}

// inputs -> <body> -> logits
std::string Graph(const std::string& body) {
  GraphDef g;
  AddNode(g, "inputs", "Placeholder");
  // shape gives an integer output and flatten a one-dimensional one, and both are refused as
  // logits. bad_reshape asks for 5 rows out of an 82 x 13 = 1066-value window; 5 does not divide
  // 1066, so it fails at run time.
  if (body == "identity") {
    AddNode(g, "logits", "Identity", {"inputs"});
  } else if (body == "shape") {
    AddNode(g, "logits", "Shape", {"inputs"});
  } else if (body == "flatten") {
    AddIntConst(g, "shape", {-1});
    AddNode(g, "logits", "Reshape", {"inputs", "shape"});
  } else if (body == "bad_reshape") {
    AddIntConst(g, "shape", {5, -1});
    AddNode(g, "logits", "Reshape", {"inputs", "shape"});
  }
  return g.SerializeAsString();
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The window length 82 is the config's third argument, and the runner built from the serialized
// bytes is handed over to the layer.
std::unique_ptr<TensorFlowLayer> Layer(const std::string& body) {
  const std::string bytes = Graph(body);
  Result<TfGraphRunner> runner = build_graph_runner(Bytes(bytes), "inputs", "logits");
  // A failed build is reported through gtest rather than returned.
  if (!runner.ok()) ADD_FAILURE() << runner.error().Pretty();
  return std::make_unique<TensorFlowLayer>(std::make_unique<TfGraphRunner>(std::move(runner).value()),
                                           TensorFlowConfig::create("inputs", "logits", 82));
}

// Rows numbered from `first`: row r holds r * 100 + column.
SharedFeatures Rows(size_t first, size_t count, size_t cols = 13) {
  MatrixF32 m(count, cols);
  for (size_t r = 0; r < count; ++r)
    for (size_t c = 0; c < cols; ++c) m(r, c) = static_cast<float>((first + r) * 100 + c);
  return std::make_shared<const FeaturesMessage>(FeaturesMessage{std::move(m)});
}

// The first row of a window that the identity graph gave back.
size_t FirstRow(const SharedLogits& l) { return static_cast<size_t>(l->logits(0, 0)) / 100; }

TEST(TensorFlowLayer, WindowsOf82RowsEvery42) {
  std::unique_ptr<TensorFlowLayer> layer = Layer("identity");
  ASSERT_EQ(layer->config().receptive_field, 41u);
  // 81 rows are one short of a window.
  Result<std::vector<SharedLogits>> out = layer->process(Rows(0, 81));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value().empty());
  out = layer->process(Rows(81, 1));
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.value().size(), 1u);
  EXPECT_EQ(out.value()[0]->logits.rows(), 82u);
  EXPECT_EQ(out.value()[0]->logits.cols(), 13u);
  EXPECT_EQ(out.value()[0]->logits(81, 12), 8112.0f);
  // After a window the last 40 rows stay, so the next window starts at row 42 and needs 42 more
  // rows. Rows 82 to 122 give nothing, and row 123 completes it.
  EXPECT_EQ(layer->pending_rows(), 40u);
  out = layer->process(Rows(82, 41));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value().empty());
  out = layer->process(Rows(123, 1));
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.value().size(), 1u);
  EXPECT_EQ(FirstRow(out.value()[0]), 42u);
}

TEST(TensorFlowLayer, OneLongMessageGivesSeveralWindows) {
  std::unique_ptr<TensorFlowLayer> layer = Layer("identity");
  // 200 rows give windows at 0, 42 and 84. The next one would need rows 126 to 207, so 200 - 126 =
  // 74 rows wait.
  Result<std::vector<SharedLogits>> out = layer->process(Rows(0, 200));
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.value().size(), 3u);
  EXPECT_EQ(FirstRow(out.value()[0]), 0u);
  EXPECT_EQ(FirstRow(out.value()[1]), 42u);
  EXPECT_EQ(FirstRow(out.value()[2]), 84u);
  EXPECT_EQ(layer->pending_rows(), 74u);
}

TEST(TensorFlowLayer, ClearEmptiesTheWindow) {
  std::unique_ptr<TensorFlowLayer> layer = Layer("identity");
  ASSERT_TRUE(layer->process(Rows(0, 60)).ok());
  // After clear the 60 earlier rows are gone and a fresh 82 are needed, so the window starts at
  // row 1000.
  ASSERT_TRUE(layer->clear().ok());
  Result<std::vector<SharedLogits>> out = layer->process(Rows(1000, 81));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value().empty());
  out = layer->process(Rows(1081, 1));
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.value().size(), 1u);
  EXPECT_EQ(FirstRow(out.value()[0]), 1000u);
}

TEST(TensorFlowLayer, RunErrorsKeepTheWindowAsItWas) {
  std::unique_ptr<TensorFlowLayer> layer = Layer("bad_reshape");
  Result<std::vector<SharedLogits>> out = layer->process(Rows(0, 90));
  ASSERT_FALSE(out.ok());
  // rfind at position 0 only tests whether the message starts with the prefix.
  EXPECT_EQ(out.error().message().rfind(kGraphRunnerErrorPrefix, 0), 0u) << out.error().message();
  EXPECT_NE(out.error().message().find("Reshape 'logits'"), std::string::npos);
  EXPECT_EQ(layer->pending_rows(), 40u);  // the 82nd row went in, 42 went out, the rest never came
}

TEST(TfGraphRunner, OutputMustBeAnF32Matrix) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {{"shape", "Result expected to be matrix of f32"},
               {"flatten", "Result expected to be matrix of f32, got a tensor of shape [1066]"}};
  for (const Case& c : cases) {
    std::unique_ptr<TensorFlowLayer> layer = Layer(c.body);
    // 82 rows make exactly one window; in flatten's case that is 82 x 13 = 1066 values.
    Result<std::vector<SharedLogits>> out = layer->process(Rows(0, 82));
    ASSERT_FALSE(out.ok()) << c.body;
    EXPECT_EQ(out.error().message(), c.error);
  }
}

TEST(TfGraphRunner, ConstructionFailures) {
  const std::string good = Graph("identity");
  struct Case {
    std::string bytes, input, output, text;
  } cases[] = {
      {good, "inputs", "probabilities", "no node named \\\"probabilities\\\""},
      {good, "features", "logits", "no node named \\\"features\\\""},
      {std::string("\xff\xff\xff", 3), "inputs", "logits", "bytes do not decode as a GraphDef"},
  };
  for (const Case& c : cases) {
    // Each case fails at build time, through a missing output node, a missing input node, or bytes
    // that do not parse as a GraphDef.
    Result<TfGraphRunner> r = build_graph_runner(Bytes(c.bytes), c.input, c.output);
    ASSERT_FALSE(r.ok()) << c.text;
    // The expected texts carry backslash-escaped quotes because the node name is quoted inside the
    // GraphError text.
    EXPECT_EQ(r.error().message().rfind(std::string(kGraphRunnerErrorPrefix) + "GraphError(", 0), 0u)
        << r.error().message();
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
  }
}

TEST(LogitMessage, DebugForm) {
  MatrixF32 m(2, 2);
  m(0, 1) = 1.5f;
  m(1, 0) = 2.0f;
  m(1, 1) = -1.0f;
  // Entries left unset print as 0, and whole floats print without a decimal point.
  EXPECT_EQ(debug_string(LogitMessage{m}), "LogitMessage { logits: [[0, 1.5], [2, -1]] }");
}

}  // namespace
}  // namespace ostrel::universal::tf
