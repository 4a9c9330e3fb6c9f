// The kernel interface of the runner: one Op per planned node, built from
// its NodeDef when the plan is built, run once per evaluation.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "tf_graph_runner/error.h"
#include "tf_graph_runner/tensor.h"

namespace cantorix::tfgraph {
class NodeDef;
}

namespace tfgraph {

class Op {
 public:
  virtual ~Op() = default;
  // Inputs are the node's data inputs in order; the result is output 0.
  virtual Result<Tensor> Run(std::span<const Tensor* const> inputs, const Limits& limits) const = 0;
  // Number of data inputs the op takes; -1 when it takes any number >= 1.
  virtual int arity() const = 0;
  // Run, with the inputs this node is the last to read offered for taking
  // (takeable[i] non-null): ops that produce a modified copy of an input
  // reuse its buffer instead. By default the offer is ignored.
  virtual Result<Tensor> RunTaking(std::span<const Tensor* const> inputs, std::span<Tensor* const> takeable,
                                   const Limits& limits) const {
    (void)takeable;
    return Run(inputs, limits);
  }
};

// An op that can work in the buffer of an input offered for taking: both
// entry points go to Apply, which sees an empty `takeable` when nothing is
// offered.
class TakingOp : public Op {
 public:
  Result<Tensor> Run(std::span<const Tensor* const> inputs, const Limits& limits) const final {
    return Apply(inputs, {}, limits);
  }
  Result<Tensor> RunTaking(std::span<const Tensor* const> inputs, std::span<Tensor* const> takeable,
                           const Limits& limits) const final {
    return Apply(inputs, takeable, limits);
  }

 protected:
  virtual Result<Tensor> Apply(std::span<const Tensor* const> inputs, std::span<Tensor* const> takeable,
                               const Limits& limits) const = 0;
};

// Input i as an owned value: taken when offered, copied otherwise. After a
// take, inputs[i] must not be read again.
inline Tensor TakeOrCopy(std::span<const Tensor* const> inputs, std::span<Tensor* const> takeable, size_t i) {
  return (i < takeable.size() && takeable[i] != nullptr) ? std::move(*takeable[i]) : *inputs[i];
}

// Builds the kernel for a node; an op the runner does not implement, or an
// attribute it cannot honour, is an error.
Result<std::unique_ptr<Op>> MakeOp(const cantorix::tfgraph::NodeDef& node, const Limits& limits);

// Per-family factories (one file each), called by MakeOp.
Result<std::unique_ptr<Op>> MakeElementwiseOp(const cantorix::tfgraph::NodeDef& node);
Result<std::unique_ptr<Op>> MakeShapeOp(const cantorix::tfgraph::NodeDef& node, const Limits& limits);
Result<std::unique_ptr<Op>> MakePackConcatOp(const cantorix::tfgraph::NodeDef& node);
Result<std::unique_ptr<Op>> MakeStridedSliceOp(const cantorix::tfgraph::NodeDef& node);
Result<std::unique_ptr<Op>> MakeConv2DOp(const cantorix::tfgraph::NodeDef& node);
Result<std::unique_ptr<Op>> MakePoolOp(const cantorix::tfgraph::NodeDef& node);
Result<std::unique_ptr<Op>> MakeSpaceBatchOp(const cantorix::tfgraph::NodeDef& node);

// "Op 'node': " prefix for kernel errors.
std::string Where(const cantorix::tfgraph::NodeDef& node);

}  // namespace tfgraph
