// Joining tensors: Pack (stack along a new axis) and ConcatV2 (along an
// existing one, the axis given as the last input).
#include <algorithm>
#include <cstring>

#include "cantorix_tf_graph.pb.h"
#include "kernels/kernel_util.h"
#include "node_attrs.h"
#include "op.h"

namespace tfgraph {

namespace {

// Copies `count` elements of whichever type the tensors hold.
void CopyElements(const Tensor& from, int64_t from_at, Tensor& to, int64_t to_at, int64_t count) {
  // With no elements to copy, this returns before memcpy can touch the data pointer of an empty
  // vector. The 4 is the byte size of both element types.
  if (count <= 0) return;
  if (from.dtype() == DType::kFloat) {
    std::memcpy(to.floats().data() + to_at, from.floats().data() + from_at, static_cast<size_t>(count) * 4);
  } else {
    std::memcpy(to.ints().data() + to_at, from.ints().data() + from_at, static_cast<size_t>(count) * 4);
  }
}

// Product of shape[from..to), which is 1 for an empty range.
int64_t Product(const Shape& shape, size_t from, size_t to) {
  int64_t p = 1;
  for (size_t i = from; i < to; ++i) p *= shape[i];
  return p;
}

// Stacks same-shape, same-type inputs along a new axis. Arity -1 means any number of inputs.
class PackOp final : public Op {
 public:
  PackOp(int64_t axis, int64_t n) : axis_(axis), n_(n) {}
  int arity() const override { return -1; }

  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits& limits) const override {
    // An N of -1 skips the count check.
    if (n_ >= 0 && n_ != static_cast<int64_t>(in.size())) {
      return Error("attribute N is " + std::to_string(n_) + " but " + std::to_string(in.size()) + " inputs are given");
    }
    const Tensor& first = *in[0];
    for (const Tensor* t : in) {
      if (t->dtype() != first.dtype() || t->shape() != first.shape()) {
        return Error("inputs differ: " + ShapeString(first.shape()) + " " + DTypeName(first.dtype()) + " and " +
                     ShapeString(t->shape()) + " " + DTypeName(t->dtype()));
      }
    }
    // The new axis may also go after the last one, so the range comes from rank+1. Example: inputs
    // of rank 2 with axis -1 give axis 2.
    Result<int64_t> axis = NormalizeAxis(axis_, first.rank() + 1, "axis");
    if (!axis.ok()) return axis.error();
    Shape shape = first.shape();
    shape.insert(shape.begin() + axis.value(), static_cast<int64_t>(in.size()));
    Result<Tensor> out = Tensor::Zeros(first.dtype(), shape, limits);
    if (!out.ok()) return out.error();
    const size_t a = static_cast<size_t>(axis.value());
    // Example: three inputs [2,3] on axis 1 give [2,3,3], with outer 2 and inner 3. For each outer
    // step, the matching 3-element slice of each input is copied in turn.
    const int64_t outer = Product(first.shape(), 0, a);
    const int64_t inner = Product(first.shape(), a, first.shape().size());
    int64_t at = 0;
    for (int64_t o = 0; o < outer; ++o) {
      for (const Tensor* t : in) {
        CopyElements(*t, o * inner, out.value(), at, inner);
        at += inner;
      }
    }
    return out;
  }

 private:
  int64_t axis_;
  int64_t n_;  // -1 when the graph does not say
};

// Joins tensors along an existing axis. The last input is the axis and every input before it is a
// value.
class ConcatOp final : public Op {
 public:
  explicit ConcatOp(int64_t n) : n_(n) {}
  int arity() const override { return -1; }

  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits& limits) const override {
    if (in.size() < 2) return Error("needs at least one value and the axis");
    std::span<const Tensor* const> values = in.first(in.size() - 1);
    if (n_ >= 0 && n_ != static_cast<int64_t>(values.size())) {
      return Error("attribute N is " + std::to_string(n_) + " but " + std::to_string(values.size()) +
                   " values are given");
    }
    Result<int64_t> axis_in = ReadScalarInt(*in.back(), "axis");
    if (!axis_in.ok()) return axis_in.error();
    const Tensor& first = *values[0];
    if (first.rank() < 1) return Error("cannot concatenate scalars");
    Result<int64_t> axis = NormalizeAxis(axis_in.value(), first.rank(), "axis");
    if (!axis.ok()) return axis.error();
    const size_t a = static_cast<size_t>(axis.value());
    Shape shape = first.shape();
    // The output's axis length starts at 0 and is summed over the inputs. All other dimensions
    // must match the first input.
    shape[a] = 0;
    for (const Tensor* t : values) {
      bool same = t->dtype() == first.dtype() && t->rank() == first.rank();
      for (size_t d = 0; same && d < first.shape().size(); ++d) {
        same = d == a || t->shape()[d] == first.shape()[d];
      }
      if (!same) {
        return Error("inputs " + ShapeString(first.shape()) + " " + DTypeName(first.dtype()) + " and " +
                     ShapeString(t->shape()) + " " + DTypeName(t->dtype()) + " do not concatenate on axis " +
                     std::to_string(a));
      }
      if (shape[a] > limits.max_elements) break;  // the cap check below refuses it
      shape[a] += t->shape()[a];
    }
    Result<Tensor> out = Tensor::Zeros(first.dtype(), shape, limits);
    if (!out.ok()) return out.error();
    // inner covers only the dimensions after the axis, because each input's own axis length scales
    // its chunk.
    const int64_t outer = Product(first.shape(), 0, a);
    const int64_t inner = Product(first.shape(), a + 1, first.shape().size());
    int64_t at = 0;
    for (int64_t o = 0; o < outer; ++o) {
      for (const Tensor* t : values) {
        // Example: [2,3] and [2,5] on axis 1 give outer 2 and inner 1, with chunks 3 and 5 for
        // each outer step. The output is [2,8].
        const int64_t chunk = t->shape()[a] * inner;
        CopyElements(*t, o * chunk, out.value(), at, chunk);
        at += chunk;
      }
    }
    return out;
  }

 private:
  int64_t n_;
};

}  // namespace

// N defaults to -1, meaning unchecked. ConcatV2 builds a concat, and any other op builds a Pack
// whose axis attribute defaults to 0.
Result<std::unique_ptr<Op>> MakePackConcatOp(const cantorix::tfgraph::NodeDef& node) {
  NodeAttrs attrs(node);
  Result<int64_t> n = attrs.Int("N", -1);
  if (!n.ok()) return n.error();
  if (node.op() == "ConcatV2") return std::unique_ptr<Op>(new ConcatOp(n.value()));
  Result<int64_t> axis = attrs.Int("axis", 0);
  if (!axis.ok()) return axis.error();
  return std::unique_ptr<Op>(new PackOp(axis.value(), n.value()));
}

}  // namespace tfgraph
