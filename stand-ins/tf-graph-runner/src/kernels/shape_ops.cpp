// Leaves and shape manipulation: Const, Placeholder, Identity, Cast, Shape,
// Reshape, ExpandDims, Squeeze.
#include <cmath>
#include <limits>

#include "cantorix_tf_graph.pb.h"
#include "kernels/kernel_util.h"
#include "node_attrs.h"
#include "op.h"
#include "tensor_proto.h"

namespace tfgraph {

namespace {

// Holds the tensor that MakeShapeOp decoded from the node's value attribute and returns it on
// every run, reading no inputs.
class ConstOp final : public Op {
 public:
  explicit ConstOp(Tensor value) : value_(std::move(value)) {}
  int arity() const override { return 0; }
  Result<Tensor> Run(std::span<const Tensor* const>, const Limits&) const override { return value_; }

 private:
  Tensor value_;
};

// A placeholder gets its value from outside; reaching its kernel means
// nobody fed it.
class PlaceholderOp final : public Op {
 public:
  int arity() const override { return 0; }
  Result<Tensor> Run(std::span<const Tensor* const>, const Limits&) const override {
    return Error("no value was fed");
  }
};

// Passes input 0 through with its shape and data unchanged; TakeOrCopy decides from the takeable
// slots how the result is produced.
class IdentityOp final : public TakingOp {
 public:
  int arity() const override { return 1; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       const Limits&) const override {
    return TakeOrCopy(in, takeable, 0);
  }
};

// f32 to int32 truncates toward zero; NaN gives 0 and values beyond the
// int32 range saturate (C++ leaves those undefined).
int32_t FloatToInt(float v) {
  if (std::isnan(v)) return 0;
  // 2147483648.0f is exactly 2^31. The test uses >= because INT32_MAX is not representable as a
  // float and would round up to that same value.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  // -2^31 is representable and equals the int32 minimum, so only values strictly below it
  // saturate.
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Converts between the two element types the kernels use, float and int32; the target type comes
// from the Cast node's DstT attribute.
class CastOp final : public Op {
 public:
  explicit CastOp(DType to) : to_(to) {}
  int arity() const override { return 1; }
  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits&) const override {
    const Tensor& x = *in[0];
    // When the dtypes already match, the input is returned unchanged.
    if (x.dtype() == to_) return x;
    // Any other pairing is taken as float to int32 or int32 to float, since only those two element
    // types are read.
    if (to_ == DType::kInt32) {
      std::vector<int32_t> v(x.floats().size());
      for (size_t i = 0; i < v.size(); ++i) v[i] = FloatToInt(x.floats()[i]);
      return Tensor::FromInts(x.shape(), std::move(v));
    }
    std::vector<float> v(x.ints().size());
    // Ints above 2^24 in magnitude round to the nearest float; for example, 16777217 becomes
    // 16777216.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(x.ints()[i]);
    return Tensor::FromFloats(x.shape(), std::move(v));
  }

 private:
  DType to_;
};

// Emits the input's shape as a 1-D int32 tensor whose length is the rank. Example: shape [2,3,4]
// becomes the values 2,3,4 in a tensor of shape [3], and a scalar gives an empty tensor of shape
// [0].
class ShapeOp final : public Op {
 public:
  int arity() const override { return 1; }
  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits&) const override {
    std::vector<int32_t> dims;
    for (int64_t d : in[0]->shape()) {
      // A dimension that exceeds int32 is refused rather than truncated.
      if (d > std::numeric_limits<int32_t>::max()) return Error("dimension does not fit int32");
      dims.push_back(static_cast<int32_t>(d));
    }
    Shape shape{static_cast<int64_t>(dims.size())};
    return Tensor::FromInts(shape, std::move(dims));
  }
};

// Reshapes input 0 to the shape given by input 1, which may contain one -1 to be inferred from the
// element count.
class ReshapeOp final : public TakingOp {
 public:
  int arity() const override { return 2; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       [[maybe_unused]] const Limits& limits) const override {
    const Tensor& x = *in[0];
    Result<std::vector<int64_t>> wanted = ReadIntVector(*in[1], "shape");
    if (!wanted.ok()) return wanted.error();
    Shape shape = wanted.value();
    // unknown records the position of the single -1, and known collects the other sizes so that
    // their product can be checked.
    int64_t unknown = -1;
    Shape known;
    for (size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == -1) {
        if (unknown >= 0) return Error("shape has more than one -1");
        unknown = static_cast<int64_t>(i);
      } else if (shape[i] < 0) {
        return Error("shape " + ShapeString(shape) + " has a negative size");
      } else {
        known.push_back(shape[i]);
      }
    }
    // The product of the known sizes is checked against limits before it is used. Example: 24
    // elements into [2,-1,3] give a known product of 6, and 24 / 6 fills the -1 with 4.
    Result<int64_t> product = CheckedElementCount(known, limits);
    if (!product.ok()) return product.error();
    const int64_t count = x.num_elements();
    if (unknown >= 0) {
      // With a -1 present, a zero known product is refused, which also keeps the division below
      // from dividing by zero; a nonzero remainder means no size fits.
      if (product.value() == 0 || count % product.value() != 0) {
        return Error("cannot reshape " + std::to_string(count) + " elements into " + ShapeString(shape));
      }
      shape[static_cast<size_t>(unknown)] = count / product.value();
    } else if (product.value() != count) {
      return Error("cannot reshape " + ShapeString(x.shape()) + " into " + ShapeString(shape));
    }
    // Rank is checked after inference because the wanted shape comes straight from an input
    // tensor.
    if (static_cast<int64_t>(shape.size()) > limits.max_rank) return Error("shape rank exceeds the limit");
    Tensor out = TakeOrCopy(in, takeable, 0);  // `x` is not read after this
    out.Reshape(std::move(shape));
    return out;
  }
};

class ExpandDimsOp final : public TakingOp {
 public:
  int arity() const override { return 2; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       [[maybe_unused]] const Limits& limits) const override {
    const Tensor& x = *in[0];
    Result<int64_t> axis = ReadScalarInt(*in[1], "dim");
    if (!axis.ok()) return axis.error();
    // The axis is normalized over rank + 1 positions, so the new dimension can also go after the
    // last one.
    Result<int64_t> at = NormalizeAxis(axis.value(), x.rank() + 1, "dim");
    if (!at.ok()) return at.error();
    // The rank limit applies to the result, which is one larger than the input.
    if (x.rank() + 1 > limits.max_rank) return Error("rank exceeds the limit");
    Shape shape = x.shape();
    shape.insert(shape.begin() + at.value(), 1);
    Tensor out = TakeOrCopy(in, takeable, 0);  // `x` is not read after this
    out.Reshape(std::move(shape));
    return out;
  }
};

// Removes size-1 dimensions: all of them when squeeze_dims is empty, otherwise exactly the listed
// ones, each of which must have size 1.
class SqueezeOp final : public TakingOp {
 public:
  explicit SqueezeOp(std::vector<int64_t> dims) : dims_(std::move(dims)) {}
  int arity() const override { return 1; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       [[maybe_unused]] const Limits& limits) const override {
    const Tensor& x = *in[0];
    std::vector<bool> drop(static_cast<size_t>(x.rank()), false);
    if (dims_.empty()) {
      // Example: [1,3,1] with no dims listed becomes [3]; a zero-size dimension is kept.
      for (int64_t d = 0; d < x.rank(); ++d) drop[static_cast<size_t>(d)] = x.dim(d) == 1;
    }
    for (int64_t d : dims_) {
      Result<int64_t> at = NormalizeAxis(d, x.rank(), "squeeze dimension");
      if (!at.ok()) return at.error();
      if (x.dim(at.value()) != 1) {
        return Error("cannot squeeze dimension " + std::to_string(d) + " of size " +
                     std::to_string(x.dim(at.value())));
      }
      // A dimension listed twice sets the same flag, so it is dropped only once.
      drop[static_cast<size_t>(at.value())] = true;
    }
    Shape shape;
    for (int64_t d = 0; d < x.rank(); ++d) {
      if (!drop[static_cast<size_t>(d)]) shape.push_back(x.dim(d));
    }
    Tensor out = TakeOrCopy(in, takeable, 0);  // `x` is not read after this
    out.Reshape(std::move(shape));
    return out;
  }

 private:
  std::vector<int64_t> dims_;
};

}  // namespace

// Builds the kernel for any op in this group by name and checks that op's attributes at
// graph-build time; a name matching none of the earlier branches is built as Squeeze.
Result<std::unique_ptr<Op>> MakeShapeOp(const cantorix::tfgraph::NodeDef& node, const Limits& limits) {
  const std::string& op = node.op();
  NodeAttrs attrs(node);
  if (op == "Const") {
    Result<const cantorix::tfgraph::TensorProto*> proto = attrs.TensorValue("value");
    if (!proto.ok()) return proto.error();
    // The constant is decoded under limits, so an oversized value fails while the graph is built
    // rather than when it runs.
    Result<Tensor> value = DecodeTensorProto(*proto.value(), limits);
    if (!value.ok()) return Error(Where(node) + value.error().description());
    return std::unique_ptr<Op>(new ConstOp(std::move(value).value()));
  }
  if (op == "Placeholder") return std::unique_ptr<Op>(new PlaceholderOp());
  if (op == "Identity") return std::unique_ptr<Op>(new IdentityOp());
  if (op == "Cast") {
    Result<int> to = attrs.Type("DstT", std::nullopt);
    if (!to.ok()) return to.error();
    std::optional<DType> dtype = DTypeFromTf(to.value());
    // DstT is a TensorFlow type number; only numbers that DTypeFromTf maps to a kernel dtype are
    // accepted.
    if (!dtype) return Error(Where(node) + "cast to data type " + std::to_string(to.value()) + " is not supported");
    return std::unique_ptr<Op>(new CastOp(*dtype));
  }
  if (op == "Shape") {
    // out_type defaults to int32 when absent, and int32 is also the only type allowed.
    Result<int> out_type = attrs.Type("out_type", kTfInt32);
    if (!out_type.ok()) return out_type.error();
    if (out_type.value() != kTfInt32) return Error(Where(node) + "only int32 shapes are supported");
    return std::unique_ptr<Op>(new ShapeOp());
  }
  if (op == "Reshape") return std::unique_ptr<Op>(new ReshapeOp());
  if (op == "ExpandDims") return std::unique_ptr<Op>(new ExpandDimsOp());
  // Squeeze
  Result<std::vector<int64_t>> dims = attrs.IntList("squeeze_dims", std::vector<int64_t>{});
  if (!dims.ok()) return dims.error();
  return std::unique_ptr<Op>(new SqueezeOp(std::move(dims).value()));
}

}  // namespace tfgraph
