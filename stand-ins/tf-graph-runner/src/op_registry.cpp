// Maps an op name to the family that implements it.
#include <array>
#include <string_view>

#include "cantorix_tf_graph.pb.h"
#include "op.h"

namespace tfgraph {

// For op Add on node "x" this gives "Add 'x': ", which kernels and NodeAttrs put in front of their
// messages.
std::string Where(const cantorix::tfgraph::NodeDef& node) {
  return node.op() + " '" + node.name() + "': ";
}

namespace {

// Groups ops by the factory that builds their kernels; MakeOp switches on it.
enum class Family { kElementwise, kShape, kPackConcat, kStridedSlice, kConv2D, kPool, kSpaceBatch };

struct Entry {
  std::string_view op;
  Family family;
};

// Names are matched exactly, case included. An op is supported only if it has an entry here, and
// its family's factory then decides which attributes it accepts.
constexpr std::array kOps = {
    Entry{"Abs", Family::kElementwise},     Entry{"Add", Family::kElementwise},
    Entry{"BiasAdd", Family::kElementwise}, Entry{"Div", Family::kElementwise},
    Entry{"Mul", Family::kElementwise},     Entry{"FloorMod", Family::kElementwise},
    Entry{"Rsqrt", Family::kElementwise},   Entry{"Sub", Family::kElementwise},
    Entry{"Relu", Family::kElementwise},    Entry{"Softmax", Family::kElementwise},
    Entry{"Const", Family::kShape},         Entry{"Placeholder", Family::kShape},
    Entry{"Identity", Family::kShape},      Entry{"Cast", Family::kShape},
    Entry{"Shape", Family::kShape},         Entry{"Reshape", Family::kShape},
    Entry{"ExpandDims", Family::kShape},    Entry{"Squeeze", Family::kShape},
    Entry{"Pack", Family::kPackConcat},     Entry{"ConcatV2", Family::kPackConcat},
    Entry{"StridedSlice", Family::kStridedSlice},
    Entry{"Conv2D", Family::kConv2D},
    Entry{"AvgPool", Family::kPool},        Entry{"MaxPool", Family::kPool},
    Entry{"SpaceToBatchND", Family::kSpaceBatch},
    Entry{"BatchToSpaceND", Family::kSpaceBatch},
};

}  // namespace

// Scans kOps linearly. The first entry whose name equals node.op() picks the family, and that
// factory's result, success or error, is returned unchanged. Only the shape family receives the
// limits.
Result<std::unique_ptr<Op>> MakeOp(const cantorix::tfgraph::NodeDef& node, const Limits& limits) {
  for (const Entry& e : kOps) {
    if (e.op != node.op()) continue;
    switch (e.family) {
      case Family::kElementwise: return MakeElementwiseOp(node);
      case Family::kShape: return MakeShapeOp(node, limits);
      case Family::kPackConcat: return MakePackConcatOp(node);
      case Family::kStridedSlice: return MakeStridedSliceOp(node);
      case Family::kConv2D: return MakeConv2DOp(node);
      case Family::kPool: return MakePoolOp(node);
      case Family::kSpaceBatch: return MakeSpaceBatchOp(node);
    }
  }
  // Reached only when no entry of kOps matches the node's op name.
  return Error("node '" + node.name() + "' has op '" + node.op() + "', which the runner does not support");
}

}  // namespace tfgraph
