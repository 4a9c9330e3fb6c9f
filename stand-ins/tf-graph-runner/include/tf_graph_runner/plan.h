// Evaluation plan for one output node of a Graph, built once: the output
// node's ancestors in dependency order, each bound to a kernel with its
// attributes read and its constants decoded. Every run then works on a fresh
// EvalState, so nothing carries over from one run to the next.
//
// Thread contract: a Plan is immutable after Build and may be run from several
// threads at once, each with its own EvalState.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tf_graph_runner/error.h"
#include "tf_graph_runner/graph.h"
#include "tf_graph_runner/tensor.h"

namespace tfgraph {

class Op;

// The values of one evaluation, indexed by node id of the planned graph.
class EvalState {
 public:
  // Sets the value of a node from outside (a fed placeholder).
  void Set(NodeId node, Tensor value);
  const Tensor* Get(NodeId node) const;
  // Moves the value of a node out; nothing when the node has no value.
  std::optional<Tensor> Take(NodeId node);

 private:
  friend class Plan;
  explicit EvalState(size_t nodes) : values_(nodes) {}
  std::vector<std::optional<Tensor>> values_;
};

class Plan {
 public:
  // Collects the ancestors of `output` (data and control inputs, without
  // recursion; the inputs of a fed node are not followed), refuses cycles and
  // ops the runner does not know, naming them, and prepares every kernel.
  static Result<Plan> Build(const Graph& graph, NodeId output, std::span<const NodeId> fed,
                            Limits limits = {});

  Plan(Plan&&) noexcept;
  Plan& operator=(Plan&&) noexcept;
  ~Plan();

  EvalState NewState() const { return EvalState(node_count_); }
  // Evaluates every planned node not already set in the state; values that
  // no later node reads are dropped on the way, so afterwards the state
  // holds the output node's value (and the fed values). A fed node
  // without a value, or a failing kernel, ends the run with an error naming
  // the node.
  Status Run(EvalState& state) const;

 private:
  struct Step {
    NodeId node = -1;
    std::string name;
    std::string op_name;
    std::unique_ptr<Op> op;         // null for fed nodes
    std::vector<NodeId> data_inputs;
    // Values no later step reads, dropped once this step has run (the
    // output node's value stays for the caller).
    std::vector<NodeId> release_after;
    // Per data input: this step reads that value last (and only once), so
    // the kernel may take it instead of copying.
    std::vector<bool> takeable;
  };
  Plan() = default;

  size_t node_count_ = 0;
  Limits limits_;
  std::vector<Step> steps_;  // dependency order, the output node last
};

}  // namespace tfgraph
