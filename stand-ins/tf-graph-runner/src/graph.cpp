/*
 * Decodes a serialized GraphDef, indexes its nodes by name and turns each textual input reference
 * into a node id, an output index and a control flag, so later lookups never reparse strings.
 * Decode does all checks up front: every node needs a name and an op, names must be unique, and
 * every input must name an existing node. The name index holds views into the names owned by def_.
 * Moving a Graph moves only the unique_ptr, so those views stay valid for as long as the Graph
 * lives.
 */
#include "tf_graph_runner/graph.h"

#include <climits>
#include <charconv>

#include "cantorix_tf_graph.pb.h"

namespace tfgraph {

namespace {

// One parsed input reference; node_name views into the input text it came from.
struct ParsedInput {
  std::string_view node_name;
  int32_t output_index = 0;
  bool control = false;
};

// "name", "name:k" or "^name". A suffix after ':' that is not a plain
// decimal number belongs to the name (TensorFlow names may not hold ':', so
// such a name then simply matches no node).
ParsedInput ParseInput(std::string_view text) {
  ParsedInput in;
  // A control input "^name" uses everything after the caret as the name and keeps output index 0.
  if (!text.empty() && text.front() == '^') {
    in.control = true;
    in.node_name = text.substr(1);
    return in;
  }
  in.node_name = text;
  // The last colon is used, so "conv:1" gives node "conv" with output 1, while "conv:" (nothing
  // after the colon) stays a whole name.
  size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < text.size()) {
    std::string_view digits = text.substr(colon + 1);
    int32_t index = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars accepts a leading minus sign and reports out-of-range values, so "x:-1" and
    // "x:99999999999" both stay whole names rather than producing a bad index.
    if (ec == std::errc() && ptr == digits.data() + digits.size() && index >= 0) {
      in.node_name = text.substr(0, colon);
      in.output_index = index;
    }
  }
  return in;
}

}  // namespace

Graph::Graph() : def_(std::make_unique<cantorix::tfgraph::GraphDef>()) {}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;

Result<Graph> Graph::Decode(std::span<const uint8_t> bytes) {
  // ParseFromArray takes an int length, so larger inputs are refused before the cast.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Error("graph file too large");
  Graph g;
  if (!g.def_->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return Error("bytes do not decode as a GraphDef");
  }
  const auto& nodes = g.def_->node();
  for (int i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes.Get(i);
    if (node.name().empty()) return Error("node #" + std::to_string(i) + " has no name");
    if (node.op().empty()) return Error("node '" + node.name() + "' has no op");
    // emplace returns false for a name already present, which is how duplicate names are detected.
    if (!g.by_name_.emplace(std::string_view(node.name()), i).second) {
      return Error("two nodes are named '" + node.name() + "'");
    }
  }
  // inputs_ is indexed by node position, matching the ids stored in by_name_.
  g.inputs_.resize(static_cast<size_t>(nodes.size()));
  for (int i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes.Get(i);
    auto& resolved = g.inputs_[static_cast<size_t>(i)];
    resolved.reserve(static_cast<size_t>(node.input_size()));
    for (const std::string& text : node.input()) {
      ParsedInput in = ParseInput(text);
      // Only the node name is resolved here; the output index is not compared against the outputs
      // the node has.
      auto it = g.by_name_.find(in.node_name);
      if (it == g.by_name_.end()) {
        return Error("node '" + node.name() + "' has input '" + text + "', which names no node");
      }
      resolved.push_back(NodeInput{it->second, in.output_index, in.control});
    }
  }
  return g;
}

std::optional<NodeId> Graph::FindNode(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

const std::string& Graph::name(NodeId id) const { return def_->node(id).name(); }
const std::string& Graph::op(NodeId id) const { return def_->node(id).op(); }
const cantorix::tfgraph::NodeDef& Graph::node_def(NodeId id) const { return def_->node(id); }

}  // namespace tfgraph
