// A decoded TensorFlow GraphDef: the nodes by id, their names, ops and
// resolved inputs. Immutable once decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tf_graph_runner/error.h"

namespace cantorix::tfgraph {
class GraphDef;
class NodeDef;
}  // namespace cantorix::tfgraph

namespace tfgraph {

using NodeId = int32_t;

// One input of a node: "name" or "name:k" is data (output k of the node),
// "^name" only orders execution.
struct NodeInput {
  NodeId node = -1;
  int32_t output_index = 0;
  bool control = false;
};

class Graph {
 public:
  // Decodes the bytes of a GraphDef. Fails on bytes that do not decode, on a
  // node without name or op, on two nodes of the same name and on an input
  // that names no node of the graph.
  static Result<Graph> Decode(std::span<const uint8_t> bytes);

  Graph(Graph&&) noexcept;
  Graph& operator=(Graph&&) noexcept;
  ~Graph();

  std::optional<NodeId> FindNode(std::string_view name) const;
  int32_t size() const { return static_cast<int32_t>(inputs_.size()); }
  const std::string& name(NodeId id) const;
  const std::string& op(NodeId id) const;
  const std::vector<NodeInput>& inputs(NodeId id) const { return inputs_[static_cast<size_t>(id)]; }
  const cantorix::tfgraph::NodeDef& node_def(NodeId id) const;

 private:
  Graph();
  std::unique_ptr<cantorix::tfgraph::GraphDef> def_;
  std::vector<std::vector<NodeInput>> inputs_;
  std::unordered_map<std::string_view, NodeId> by_name_;  // views into def_
};

}  // namespace tfgraph
