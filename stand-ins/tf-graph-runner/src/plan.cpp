/*
 * Turns a graph and a chosen output into a linear schedule of kernels, and runs that schedule
 * against an EvalState that holds one optional value per node. Build orders the output's ancestors
 * depth-first so that each step comes after its inputs, and it stops at fed nodes. It checks the
 * declared size of all constants together and makes one Op per unfed node. It then records, for
 * each step, which values can be dropped after it and which inputs its kernel may take over. Run
 * walks the steps in that order and keeps a running element count of the live values against the
 * graph-wide limit.
 */
#include "tf_graph_runner/plan.h"

#include <algorithm>

#include "node_attrs.h"
#include "op.h"
#include "tensor_proto.h"

namespace tfgraph {

// Out-of-range ids are ignored silently; a value already in the slot is replaced.
void EvalState::Set(NodeId node, Tensor value) {
  if (node >= 0 && static_cast<size_t>(node) < values_.size()) {
    values_[static_cast<size_t>(node)] = std::move(value);
  }
}

const Tensor* EvalState::Get(NodeId node) const {
  if (node < 0 || static_cast<size_t>(node) >= values_.size()) return nullptr;
  const auto& v = values_[static_cast<size_t>(node)];
  // Gives null both for an unknown id and for a node that has no value yet or was released.
  return v ? &*v : nullptr;
}

std::optional<Tensor> EvalState::Take(NodeId node) {
  if (node < 0 || static_cast<size_t>(node) >= values_.size()) return std::nullopt;
  std::optional<Tensor> out = std::move(values_[static_cast<size_t>(node)]);
  // Moving out of an optional leaves it engaged with a moved-from Tensor, so the reset is what
  // marks the slot empty for Get and Run.
  values_[static_cast<size_t>(node)].reset();
  return out;
}

Plan::Plan(Plan&&) noexcept = default;
Plan& Plan::operator=(Plan&&) noexcept = default;
Plan::~Plan() = default;

namespace {

// kOnPath marks nodes on the current depth-first path, and meeting one of them again means a
// cycle; kDone nodes are already in the order and are not visited again.
enum class Mark : uint8_t { kUnseen, kOnPath, kDone };

// Names the nodes of the cycle that closes at `back` on the current path.
std::string CycleText(const Graph& graph, const std::vector<std::pair<NodeId, size_t>>& path,
                      NodeId back) {
  std::string text;
  bool in_cycle = false;
  // With path A, B, C and back == B, the text is "'B' -> 'C' -> 'B'".
  for (const auto& [node, next] : path) {
    if (node == back) in_cycle = true;
    if (in_cycle) text += "'" + graph.name(node) + "' -> ";
  }
  return text + "'" + graph.name(back) + "'";
}

}  // namespace

Result<Plan> Plan::Build(const Graph& graph, NodeId output, std::span<const NodeId> fed,
                         Limits limits) {
  if (output < 0 || output >= graph.size()) return Error("output node id out of range");
  std::vector<bool> is_fed(static_cast<size_t>(graph.size()), false);
  for (NodeId f : fed) {
    if (f < 0 || f >= graph.size()) return Error("fed node id out of range");
    is_fed[static_cast<size_t>(f)] = true;
  }

  // Depth-first post-order with an explicit stack of (node, next input).
  std::vector<Mark> mark(static_cast<size_t>(graph.size()), Mark::kUnseen);
  std::vector<NodeId> order;
  std::vector<std::pair<NodeId, size_t>> path;
  path.emplace_back(output, 0);
  mark[static_cast<size_t>(output)] = Mark::kOnPath;
  while (!path.empty()) {
    // The reference into path is safe because next is advanced before the emplace_back below, and
    // the loop fetches path.back() again on every turn.
    auto& [node, next] = path.back();
    const auto& inputs = graph.inputs(node);
    // A fed node is finished at once and its inputs are never visited, so ancestors reachable only
    // through fed nodes get no step. Control inputs are followed like data inputs, so control-only
    // ancestors are scheduled too.
    if (is_fed[static_cast<size_t>(node)] || next == inputs.size()) {
      mark[static_cast<size_t>(node)] = Mark::kDone;
      order.push_back(node);
      path.pop_back();
      continue;
    }
    NodeId in = inputs[next++].node;
    Mark& m = mark[static_cast<size_t>(in)];
    // Meeting a node that is still on the path means the edge closes a cycle; a kDone node is
    // simply skipped.
    if (m == Mark::kOnPath) return Error("the graph has a cycle: " + CycleText(graph, path, in));
    if (m == Mark::kUnseen) {
      m = Mark::kOnPath;
      path.emplace_back(in, 0);
    }
  }

  // The constants together, from their declared shapes before any of them
  // is decoded: each may be within the per-tensor cap while all of them are
  // not. A constant that cannot be read is left to its kernel, which names it.
  int64_t constant_elements = 0;
  // Fed constants are skipped because their value comes from the caller, not from the proto.
  for (NodeId node : order) {
    if (is_fed[static_cast<size_t>(node)] || graph.op(node) != "Const") continue;
    Result<const cantorix::tfgraph::TensorProto*> proto = NodeAttrs(graph.node_def(node)).TensorValue("value");
    if (!proto.ok()) continue;
    Result<int64_t> count = DeclaredElementCount(*proto.value(), limits);
    if (!count.ok()) continue;
    constant_elements += count.value();
    // The sum is checked after each addition, so it never grows more than one constant past the
    // limit before the error.
    if (constant_elements > limits.max_graph_elements) {
      return Error("the graph's constants exceed the limit of " + std::to_string(limits.max_graph_elements) +
                   " elements for a whole graph");
    }
  }

  Plan plan;
  // Run compares this count with the state's size to reject a state made for another graph.
  plan.node_count_ = static_cast<size_t>(graph.size());
  plan.limits_ = limits;
  plan.steps_.reserve(order.size());
  for (NodeId node : order) {
    Step step;
    step.node = node;
    step.name = graph.name(node);
    step.op_name = graph.op(node);
    // A fed node gets a step with no op and no data inputs; Run only checks that a value was fed
    // for it.
    if (!is_fed[static_cast<size_t>(node)]) {
      for (const NodeInput& in : graph.inputs(node)) {
        if (in.control) continue;
        // Each kernel produces only output 0, so reading any other output index is rejected here
        // rather than at run time.
        if (in.output_index != 0) {
          return Error("node '" + step.name + "' reads output " + std::to_string(in.output_index) +
                       " of '" + graph.name(in.node) + "', which has only one output");
        }
        step.data_inputs.push_back(in.node);
      }
      Result<std::unique_ptr<Op>> op = MakeOp(graph.node_def(node), limits);
      if (!op.ok()) return op.error();
      step.op = std::move(op).value();
      int arity = step.op->arity();
      int given = static_cast<int>(step.data_inputs.size());
      // For example, an op of arity 2 given 3 data inputs fails with "takes 2 inputs, the graph
      // gives 3"; arity -1 only needs at least one input.
      if ((arity >= 0 && given != arity) || (arity < 0 && given < 1)) {
        return Error(step.op_name + " '" + step.name + "': takes " +
                     (arity < 0 ? std::string("at least 1") : std::to_string(arity)) +
                     " inputs, the graph gives " + std::to_string(given));
      }
    }
    plan.steps_.push_back(std::move(step));
  }

  // The last step that reads each value; values never read (control-only
  // ancestors) go right after their own step. Fed values are the caller's.
  std::vector<int64_t> last_read(static_cast<size_t>(graph.size()), -1);
  // Steps are visited in order, so later indices overwrite earlier ones. A step's own index counts
  // as a read, so a value that nobody reads is released right after the step that makes it.
  for (size_t i = 0; i < plan.steps_.size(); ++i) {
    last_read[static_cast<size_t>(plan.steps_[i].node)] = static_cast<int64_t>(i);
    for (NodeId in : plan.steps_[i].data_inputs) last_read[static_cast<size_t>(in)] = static_cast<int64_t>(i);
  }
  for (const Step& step : plan.steps_) {
    const NodeId node = step.node;
    // The output value stays in the state for the caller; fed values belong to the caller as well.
    if (node == output || is_fed[static_cast<size_t>(node)]) continue;
    plan.steps_[static_cast<size_t>(last_read[static_cast<size_t>(node)])].release_after.push_back(node);
  }
  for (Step& step : plan.steps_) {
    step.takeable.assign(step.data_inputs.size(), false);
    for (size_t i = 0; i < step.data_inputs.size(); ++i) {
      const NodeId in = step.data_inputs[i];
      // An input may be taken only if this step releases it and lists it once. In Mul(x, x), x
      // appears twice, so neither slot is takeable: taking the first would leave the second
      // reading a moved-from tensor.
      const bool last = std::find(step.release_after.begin(), step.release_after.end(), in) != step.release_after.end();
      const bool once = std::count(step.data_inputs.begin(), step.data_inputs.end(), in) == 1;
      step.takeable[i] = last && once;
    }
  }
  return plan;
}

Status Plan::Run(EvalState& state) const {
  if (state.values_.size() != node_count_) return Error("evaluation state of another graph");
  std::vector<const Tensor*> args;
  std::vector<Tensor*> takeable;
  // Elements of the values alive now, and what each value added to them.
  std::vector<int64_t> held(node_count_, 0);
  int64_t live = 0;
  for (size_t n = 0; n < node_count_; ++n) {
    // Values already present at the start, whether fed or set from outside, count toward the live
    // total.
    if (state.values_[n]) live += held[n] = state.values_[n]->num_elements();
  }
  for (const Step& step : steps_) {
    auto& slot = state.values_[static_cast<size_t>(step.node)];
    if (!step.op) {
      if (!slot) return Error("no value was fed for '" + step.name + "'");
      continue;
    }
    // A slot that already holds a value is not recomputed; that value was already counted at the
    // start.
    if (!slot) {  // otherwise set from outside
      args.clear();
      takeable.clear();
      for (size_t i = 0; i < step.data_inputs.size(); ++i) {
        auto& v = state.values_[static_cast<size_t>(step.data_inputs[i])];
        if (!v) return Error(step.op_name + " '" + step.name + "': an input has no value");
        args.push_back(&*v);
        // The takeable entry is the same tensor that args points at, so a kernel that takes it
        // leaves a moved-from value in the input's slot until that slot's release below.
        takeable.push_back(step.takeable[i] ? &*v : nullptr);
      }
      Result<Tensor> out = step.op->RunTaking(args, takeable, limits_);
      if (!out.ok()) return Error(step.op_name + " '" + step.name + "': " + out.error().description());
      slot = std::move(out).value();
      live += held[static_cast<size_t>(step.node)] = slot->num_elements();
      // The check runs after adding the new value and before releasing any inputs, so the peak
      // counts the inputs and the output together.
      if (live > limits_.max_graph_elements) {
        return Error(step.op_name + " '" + step.name + "': the values alive at once exceed the limit of " +
                     std::to_string(limits_.max_graph_elements) + " elements for a whole graph");
      }
    }
    // The released nodes are those Build assigned to this step as their last reader; their counts
    // leave live and their slots are emptied.
    for (NodeId done : step.release_after) {
      live -= held[static_cast<size_t>(done)];
      held[static_cast<size_t>(done)] = 0;
      state.values_[static_cast<size_t>(done)].reset();
    }
  }
  return Status();
}

}  // namespace tfgraph
