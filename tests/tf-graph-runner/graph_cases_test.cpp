// Runs every generated case: a graph, the values fed to its placeholders and
// either the output NumPy computed or the error the runner must give.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tensor_file.h"
#include "tf_graph_runner/graph.h"
#include "tf_graph_runner/plan.h"

namespace {

// One line of cases.txt: an ok case carries a relative tolerance, a failing one the stage it must
// fail at ("build", or anything else for the run) and a text its error must contain.
struct GraphCase {
  bool expect_ok = true;
  std::string name, output, stage;
  double tolerance = 0;
  std::vector<std::string> feeds;
  std::string error_text;
};

// Keeps test listings readable.
void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

std::string CasePath(const std::string& file) { return std::string(GRAPH_CASES_DIR) + "/" + file; }

// The " -- " tail is split off before the words are read, so the error text may hold spaces. A
// line such as "fail c y build x -- has a cycle" gives expect_ok false, stage build, feed x and
// error text "has a cycle"; any kind word but "ok" means failure.
std::vector<GraphCase> ReadManifest() {
  std::vector<GraphCase> cases;
  std::ifstream in(CasePath("cases.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    GraphCase c;
    std::string head = line, tail;
    if (size_t sep = line.find(" -- "); sep != std::string::npos) {
      head = line.substr(0, sep);
      c.error_text = line.substr(sep + 4);
    }
    std::istringstream words(head);
    std::string kind;
    words >> kind >> c.name >> c.output;
    c.expect_ok = kind == "ok";
    if (c.expect_ok) {
      words >> c.tolerance;
    } else {
      words >> c.stage;
    }
    // The remaining words are placeholder names, matched by position to the files
    // <name>.feed.<feed>.tensor.
    for (std::string feed; words >> feed;) c.feeds.push_back(feed);
    cases.push_back(c);
  }
  return cases;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GraphCaseTest : public ::testing::TestWithParam<GraphCase> {};

TEST_P(GraphCaseTest, MatchesReference) {
  const GraphCase& c = GetParam();
  std::vector<uint8_t> bytes = ReadBytes(CasePath(c.name + ".pb"));
  tfgraph::Result<tfgraph::Graph> graph = tfgraph::Graph::Decode(bytes);
  ASSERT_TRUE(graph.ok()) << graph.error().description();
  std::optional<tfgraph::NodeId> out = graph.value().FindNode(c.output);
  ASSERT_TRUE(out.has_value());
  std::vector<tfgraph::NodeId> fed;
  for (const std::string& f : c.feeds) {
    std::optional<tfgraph::NodeId> id = graph.value().FindNode(f);
    ASSERT_TRUE(id.has_value()) << f;
    fed.push_back(*id);
  }
  tfgraph::Result<tfgraph::Plan> plan = tfgraph::Plan::Build(graph.value(), *out, fed);
  // Only a case that must fail at "build" stops here; every other failing case must still get a
  // plan and then fail in Run.
  if (!c.expect_ok && c.stage == "build") {
    ASSERT_FALSE(plan.ok()) << "the plan was built";
    EXPECT_NE(plan.error().description().find(c.error_text), std::string::npos) << plan.error().description();
    return;
  }
  ASSERT_TRUE(plan.ok()) << plan.error().description();

  // Two runs from fresh states must agree: nothing carries over.
  for (int run = 0; run < 2; ++run) {
    tfgraph::EvalState state = plan.value().NewState();
    for (size_t i = 0; i < fed.size(); ++i) {
      std::optional<tfgraph::Tensor> value = ReadTensorFile(CasePath(c.name + ".feed." + c.feeds[i] + ".tensor"));
      ASSERT_TRUE(value.has_value());
      state.Set(fed[i], std::move(*value));
    }
    tfgraph::Status st = plan.value().Run(state);
    // A failing case returns within the first run, so only succeeding cases get the second fresh
    // state.
    if (!c.expect_ok) {
      ASSERT_FALSE(st.ok()) << "the run succeeded";
      EXPECT_NE(st.error().description().find(c.error_text), std::string::npos) << st.error().description();
      return;
    }
    ASSERT_TRUE(st.ok()) << st.error().description();
    std::optional<tfgraph::Tensor> got = state.Take(*out);
    ASSERT_TRUE(got.has_value());
    std::optional<tfgraph::Tensor> want = ReadTensorFile(CasePath(c.name + ".expected.tensor"));
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(got->dtype(), want->dtype());
    ASSERT_EQ(got->shape(), want->shape());
    // int32 outputs must match exactly; continue moves on to the second run.
    if (want->dtype() == tfgraph::DType::kInt32) {
      EXPECT_TRUE(std::equal(got->ints().begin(), got->ints().end(), want->ints().begin()));
      continue;
    }
    int bad = 0;
    for (size_t i = 0; i < want->floats().size(); ++i) {
      const double w = want->floats()[i], g = got->floats()[i];
      // The bound is relative above magnitude 1 and absolute below it: with tolerance 1e-5, w =
      // 200 allows 2e-3 and w = 0.1 allows 1e-5. The negated <= also catches NaN. Because &&
      // short-circuits, bad counts every mismatch, but only the first five are reported.
      if (!(std::fabs(g - w) <= c.tolerance * std::max(1.0, std::fabs(w))) && bad++ < 5) {
        ADD_FAILURE() << "element " << i << ": got " << g << ", NumPy " << w;
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

// The name generator makes each case name the test name, so gtest needs case names that are unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Generated, GraphCaseTest, ::testing::ValuesIn(ReadManifest()),
                         [](const ::testing::TestParamInfo<GraphCase>& info) { return info.param.name; });

}  // namespace
