// Element-wise ops: binary arithmetic with NumPy-style broadcasting, the
// unary ops, BiasAdd and Softmax.
#include <cmath>
#include <limits>

#include "cantorix_tf_graph.pb.h"
#include "kernels/kernel_util.h"
#include "node_attrs.h"
#include "op.h"

namespace tfgraph {

namespace {

// Binary ops shared by the float and int32 kernels.
enum class Binary { kAdd, kSub, kMul, kDiv, kFloorMod };
enum class Unary { kAbs, kRsqrt, kRelu };

// Signed overflow wraps, as TensorFlow's integer kernels do in practice,
// instead of being undefined.
int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

// One function object per op, so that the element loops hold no branch.
template <Binary kind>
struct FloatBinary {
  float operator()(float x, float y) const {
    if constexpr (kind == Binary::kAdd) return x + y;
    if constexpr (kind == Binary::kSub) return x - y;
    if constexpr (kind == Binary::kMul) return x * y;
    if constexpr (kind == Binary::kDiv) return x / y;
    if constexpr (kind == Binary::kFloorMod) {
      float r = std::fmod(x, y);
      // The result takes the sign of the divisor: fmod(-7, 3) is -1, the signs differ, so the
      // result is -1 + 3 = 2. A zero divisor gives NaN from fmod and passes through.
      return (r != 0.0f && ((y < 0.0f) != (r < 0.0f))) ? r + y : r;
    }
  }
};

// Callers have refused a zero divisor for kDiv and kFloorMod.
template <Binary kind>
struct IntBinary {
  int32_t operator()(int32_t x, int32_t y) const {
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    if constexpr (kind == Binary::kAdd) return Wrap(ux + uy);
    if constexpr (kind == Binary::kSub) return Wrap(ux - uy);
    if constexpr (kind == Binary::kMul) return Wrap(ux * uy);
    if constexpr (kind == Binary::kDiv) {
      // INT_MIN / -1 overflows, so this returns INT_MIN, which is the wrapped result.
      if (x == std::numeric_limits<int32_t>::min() && y == -1) return x;
      return x / y;  // truncates toward zero
    }
    if constexpr (kind == Binary::kFloorMod) {
      // Any value mod -1 is 0. Returning early also keeps INT_MIN % -1, which overflows, from ever
      // being evaluated.
      if (y == -1) return 0;
      int32_t r = x % y;
      // The same sign rule as the float version: -7 % 3 is -1, giving 2, and 7 % -3 is 1, giving
      // -2.
      return (r != 0 && ((y < 0) != (r < 0))) ? r + y : r;
    }
  }
};

// Calls apply with the function object of `kind` from the family Fn, so
// that the op is chosen once per tensor rather than per element.
template <template <Binary> class Fn, typename Apply>
void WithBinary(Binary kind, Apply apply) {
  switch (kind) {
    case Binary::kAdd: apply(Fn<Binary::kAdd>{}); break;
    case Binary::kSub: apply(Fn<Binary::kSub>{}); break;
    case Binary::kMul: apply(Fn<Binary::kMul>{}); break;
    case Binary::kDiv: apply(Fn<Binary::kDiv>{}); break;
    case Binary::kFloorMod: apply(Fn<Binary::kFloorMod>{}); break;
  }
}

// Broadcast shape of two operands (dimensions aligned at the right; equal,
// or one of them 1).
Result<Shape> BroadcastShape(const Shape& a, const Shape& b) {
  // Example: [3,1] with [4] pads b to [1,4] and gives [3,4]. A 0 broadcasts only against 0 or 1,
  // so [0] with [3] is refused.
  size_t rank = std::max(a.size(), b.size());
  Shape out(rank);
  for (size_t i = 0; i < rank; ++i) {
    // Leading dimensions an operand lacks count as 1.
    int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1) {
      return Error("shapes " + ShapeString(a) + " and " + ShapeString(b) + " do not broadcast");
    }
    // When da is 1 the other side's size is taken, whether that is 1 or larger.
    out[i] = da == 1 ? db : da;
  }
  return out;
}

// Strides of an operand inside the broadcast output: 0 along broadcast axes.
std::vector<int64_t> BroadcastStrides(const Shape& in, const Shape& out) {
  // Example: an operand [3,1] inside output [3,4] has its own strides [1,1] and gets [1,0]. Axes
  // it lacks on the left keep stride 0.
  std::vector<int64_t> own = RowMajorStrides(in);
  std::vector<int64_t> strides(out.size(), 0);
  size_t offset = out.size() - in.size();
  for (size_t i = 0; i < in.size(); ++i) strides[offset + i] = in[i] == 1 ? 0 : own[i];
  return strides;
}

// Walks the output one last-axis row at a time. pa and pb are the offsets in a and b where the
// current row starts, and they are kept in step with an odometer over the outer axes.
template <typename T, typename F>
void ApplyBroadcast(std::span<const T> a, const Shape& sa, std::span<const T> b, const Shape& sb,
                    std::span<T> out, const Shape& so, F f) {
  // An empty output returns here, before any element of a or b is read.
  if (out.empty()) return;
  // Equal shapes need no index arithmetic; the output then has that same shape, so one flat loop
  // covers it.
  if (sa == sb) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = f(a[i], b[i]);
    return;
  }
  if (so.empty()) {
    out[0] = f(a[0], b[0]);
    return;
  }
  std::vector<int64_t> st_a = BroadcastStrides(sa, so), st_b = BroadcastStrides(sb, so);
  const size_t rank = so.size();
  // inner is at least 1 here because the output is not empty. ia or ib is 0 when that operand is
  // broadcast along the last axis.
  const int64_t inner = so[rank - 1];
  const int64_t ia = st_a[rank - 1], ib = st_b[rank - 1];
  std::vector<int64_t> index(rank, 0);
  int64_t pa = 0, pb = 0;
  for (size_t o = 0; o < out.size(); o += static_cast<size_t>(inner)) {
    T* dst = out.data() + o;
    const T* src_a = a.data() + pa;
    const T* src_b = b.data() + pb;
    for (int64_t j = 0; j < inner; ++j) dst[j] = f(src_a[j * ia], src_b[j * ib]);
    // Advance the outer multi-index (all axes but the last).
    for (size_t d = rank - 1; d-- > 0;) {
      ++index[d];
      pa += st_a[d];
      pb += st_b[d];
      if (index[d] < so[d]) break;
      pa -= st_a[d] * index[d];
      pb -= st_b[d] * index[d];
      index[d] = 0;
    }
  }
}

// Arithmetic on two tensors of the same type with broadcasting. It may reuse the first operand's
// buffer when takeable[0] is non-null.
class BinaryOp final : public TakingOp {
 public:
  explicit BinaryOp(Binary kind) : kind_(kind) {}
  int arity() const override { return 2; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       [[maybe_unused]] const Limits& limits) const override {
    const Tensor& a = *in[0];
    const Tensor& b = *in[1];
    // There is no type promotion, so mixed float and int32 operands are refused.
    if (a.dtype() != b.dtype()) {
      return Error(std::string("operands have types ") + DTypeName(a.dtype()) + " and " + DTypeName(b.dtype()));
    }
    Result<Shape> shape = BroadcastShape(a.shape(), b.shape());
    if (!shape.ok()) return shape.error();
    // The shape and type are copied before a possible move out of takeable[0], after which `a` may
    // no longer hold them.
    const Shape a_shape = a.shape();
    const DType dtype = a.dtype();
    // When `a` is not broadcast and this node reads it last, compute in its
    // buffer: every element is read before it is written at the same index.
    const bool in_place = !takeable.empty() && takeable[0] != nullptr && a.shape() == shape.value() &&
                          !(a.dtype() == DType::kInt32 && (kind_ == Binary::kDiv || kind_ == Binary::kFloorMod));
    // In place, an empty placeholder is made and the taken tensor is then moved into it, so no
    // output buffer is allocated.
    Result<Tensor> out = in_place ? Result<Tensor>(Tensor()) : Tensor::Zeros(dtype, shape.value(), limits);
    if (!out.ok()) return out.error();
    if (in_place) out.value() = std::move(*takeable[0]);
    Tensor& o = out.value();
    const Tensor& a_values = in_place ? o : a;  // `a` itself is not read after a take
    if (dtype == DType::kFloat) {
      WithBinary<FloatBinary>(kind_, [&](auto f) {
        ApplyBroadcast<float>(a_values.floats(), a_shape, b.floats(), b.shape(), o.floats(), o.shape(), f);
      });
    } else {
      // Every element of b is checked, and each one is read when the output is non-empty. Float
      // division by zero is not refused and gives IEEE infinities or NaN.
      if ((kind_ == Binary::kDiv || kind_ == Binary::kFloorMod) && o.num_elements() > 0) {
        for (int32_t y : b.ints()) {
          if (y == 0) return Error("integer division by zero");
        }
      }
      WithBinary<IntBinary>(kind_, [&](auto f) {
        ApplyBroadcast<int32_t>(a_values.ints(), a_shape, b.ints(), b.shape(), o.ints(), o.shape(), f);
      });
    }
    return out;
  }

 private:
  Binary kind_;
};

// Abs, Rsqrt or Relu applied element by element to the taken or copied input.
class UnaryOp final : public TakingOp {
 public:
  explicit UnaryOp(Unary kind) : kind_(kind) {}
  int arity() const override { return 1; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       [[maybe_unused]] const Limits& limits) const override {
    Tensor out = TakeOrCopy(in, takeable, 0);
    if (out.dtype() == DType::kFloat) {
      std::span<float> v = out.floats();
      switch (kind_) {
        case Unary::kAbs:
          for (float& x : v) x = std::fabs(x);
          break;
        case Unary::kRsqrt:
          // IEEE arithmetic gives infinity for 0 and NaN for negative inputs.
          for (float& x : v) x = 1.0f / std::sqrt(x);
          break;
        case Unary::kRelu:
          for (float& x : v) x = x < 0.0f ? 0.0f : x;  // NaN stays NaN
          break;
      }
      return out;
    }
    if (kind_ == Unary::kRsqrt) return Error("input must be float, got int32");
    for (int32_t& v : out.ints()) {
      if (kind_ == Unary::kAbs) {
        // The negation is done in unsigned arithmetic, so INT_MIN wraps back to INT_MIN instead of
        // overflowing.
        v = v < 0 ? Wrap(0u - static_cast<uint32_t>(v)) : v;
      } else {
        // Only Relu reaches this branch, because int32 Rsqrt has already returned.
        v = v < 0 ? 0 : v;
      }
    }
    return out;
  }

 private:
  Unary kind_;
};

// Adds a 1-D bias along the channel axis: axis 1 for NCHW and the last axis otherwise.
class BiasAddOp final : public TakingOp {
 public:
  explicit BiasAddOp(bool channels_first) : channels_first_(channels_first) {}
  int arity() const override { return 2; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       [[maybe_unused]] const Limits& limits) const override {
    const Tensor& value = *in[0];
    const Tensor& bias = *in[1];
    if (value.dtype() != bias.dtype()) return Error("value and bias have different types");
    if (value.rank() < 2) return Error("value must be at least 2-D, got " + ShapeString(value.shape()));
    if (bias.rank() != 1) return Error("bias must be 1-D, got " + ShapeString(bias.shape()));
    const int64_t channel_axis = channels_first_ ? 1 : value.rank() - 1;
    const int64_t channels = value.dim(channel_axis);
    if (bias.dim(0) != channels) {
      return Error("bias of " + std::to_string(bias.dim(0)) + " values for " + std::to_string(channels) +
                   " channels");
    }
    // Example NCHW [2,3,4,5]: the channel axis is 1, so channels is 3, inner is 4*5 = 20 and outer
    // is 120 / 60 = 2. A zero channels*inner gives outer 0, which avoids dividing by zero.
    int64_t inner = 1;  // elements per channel step
    for (int64_t d = channel_axis + 1; d < value.rank(); ++d) inner *= value.dim(d);
    const int64_t outer = channels * inner == 0 ? 0 : value.num_elements() / (channels * inner);
    Tensor out = TakeOrCopy(in, takeable, 0);  // `value` is not read after this
    // Float channels-last is a fast path. Int32 with channels last takes the general loop with
    // inner 1.
    if (inner == 1 && out.dtype() == DType::kFloat) {  // channels last: add the bias row to every row
      const float* b = bias.floats().data();
      for (int64_t o = 0; o < outer; ++o) {
        float* x = out.floats().data() + o * channels;
        for (int64_t c = 0; c < channels; ++c) x[c] += b[c];
      }
      return out;
    }
    int64_t at = 0;
    for (int64_t o = 0; o < outer; ++o) {
      for (int64_t c = 0; c < channels; ++c) {
        if (out.dtype() == DType::kFloat) {
          const float b = bias.floats()[static_cast<size_t>(c)];
          float* x = out.floats().data() + at;
          for (int64_t i = 0; i < inner; ++i) x[i] += b;
        } else {
          // The bias is added in unsigned arithmetic, so overflow wraps.
          const uint32_t b = static_cast<uint32_t>(bias.ints()[static_cast<size_t>(c)]);
          int32_t* x = out.ints().data() + at;
          for (int64_t i = 0; i < inner; ++i) x[i] = Wrap(static_cast<uint32_t>(x[i]) + b);
        }
        at += inner;
      }
    }
    return out;
  }

 private:
  bool channels_first_;
};

// Softmax over the last axis, the row maximum subtracted before exp.
class SoftmaxOp final : public TakingOp {
 public:
  // Each row of the last axis becomes exponentials divided by their sum.
  int arity() const override { return 1; }

 private:
  Result<Tensor> Apply(std::span<const Tensor* const> in, std::span<Tensor* const> takeable,
                       [[maybe_unused]] const Limits& limits) const override {
    Status st = RequireFloat(*in[0], "logits");
    if (!st.ok()) return st.error();
    if (in[0]->rank() < 1) return Error("logits must have at least one dimension");
    Tensor out = TakeOrCopy(in, takeable, 0);
    const int64_t width = out.dim(out.rank() - 1);
    // A zero-width last axis has no elements, and returning here keeps x[0] from being read.
    if (width == 0) return out;
    std::span<float> v = out.floats();
    for (size_t row = 0; row < v.size(); row += static_cast<size_t>(width)) {
      float* x = v.data() + row;
      // Subtracting the row maximum keeps every exp at most 1, so it cannot overflow. Example
      // [1,2]: m is 2, exp gives 0.368 and 1, the sum is 1.368, and the result is 0.269 and 0.731.
      float m = x[0];
      for (int64_t c = 1; c < width; ++c) m = x[c] > m ? x[c] : m;
      float sum = 0.0f;
      for (int64_t c = 0; c < width; ++c) {
        x[c] = std::exp(x[c] - m);
        sum += x[c];
      }
      for (int64_t c = 0; c < width; ++c) x[c] /= sum;
    }
    return out;
  }
};

}  // namespace

// Picks the kernel by op name. Any name not listed here is built as BiasAdd.
Result<std::unique_ptr<Op>> MakeElementwiseOp(const cantorix::tfgraph::NodeDef& node) {
  const std::string& op = node.op();
  if (op == "Add") return std::unique_ptr<Op>(new BinaryOp(Binary::kAdd));
  if (op == "Sub") return std::unique_ptr<Op>(new BinaryOp(Binary::kSub));
  if (op == "Mul") return std::unique_ptr<Op>(new BinaryOp(Binary::kMul));
  if (op == "Div") return std::unique_ptr<Op>(new BinaryOp(Binary::kDiv));
  if (op == "FloorMod") return std::unique_ptr<Op>(new BinaryOp(Binary::kFloorMod));
  if (op == "Abs") return std::unique_ptr<Op>(new UnaryOp(Unary::kAbs));
  if (op == "Rsqrt") return std::unique_ptr<Op>(new UnaryOp(Unary::kRsqrt));
  if (op == "Relu") return std::unique_ptr<Op>(new UnaryOp(Unary::kRelu));
  if (op == "Softmax") return std::unique_ptr<Op>(new SoftmaxOp());
  // BiasAdd
  Result<std::string> format = NodeAttrs(node).String("data_format", "NHWC");
  if (!format.ok()) return format.error();
  // data_format defaults to NHWC, and only NCHW makes BiasAdd channels-first.
  if (format.value() != "NHWC" && format.value() != "NCHW") {
    return Error(Where(node) + "unknown data_format '" + format.value() + "'");
  }
  return std::unique_ptr<Op>(new BiasAddOp(format.value() == "NCHW"));
}

}  // namespace tfgraph
