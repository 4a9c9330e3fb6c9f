// StridedSlice with TensorFlow's full mask semantics: begin/end masks take the
// whole range, one ellipsis stands for the dimensions not named, new-axis
// inserts a dimension of 1, shrink-axis takes one index and drops the
// dimension. Out-of-range bounds are clamped as in Python slicing.
#include <algorithm>

#include "cantorix_tf_graph.pb.h"
#include "kernels/kernel_util.h"
#include "node_attrs.h"
#include "op.h"

namespace tfgraph {

namespace {

// Bit i of each mask applies to sparse slice entry i, the i-th element of begin, end and strides.
struct Masks {
  int64_t begin = 0, end = 0, ellipsis = 0, new_axis = 0, shrink = 0;
};

// Positions 63 and up read as clear, which keeps the shift below the 64-bit width of the mask.
bool Bit(int64_t mask, int64_t i) { return i < 63 && ((mask >> i) & 1) != 0; }

// One input dimension after the sparse spec has been expanded.
struct DenseDim {
  int64_t begin = 0, end = 0, stride = 1;
  bool begin_masked = false, end_masked = false, shrink = false;
};

// What the output shape takes, in order: a dense dimension, or a new axis.
constexpr int64_t kNewAxis = -1;

class StridedSliceOp final : public Op {
 public:
  explicit StridedSliceOp(Masks m) : m_(m) {}
  int arity() const override { return 4; }

  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits& limits) const override {
    const Tensor& x = *in[0];
    Result<std::vector<int64_t>> begin = ReadIntVector(*in[1], "begin");
    if (!begin.ok()) return begin.error();
    Result<std::vector<int64_t>> end = ReadIntVector(*in[2], "end");
    if (!end.ok()) return end.error();
    Result<std::vector<int64_t>> strides = ReadIntVector(*in[3], "strides");
    if (!strides.ok()) return strides.error();
    const int64_t sparse = static_cast<int64_t>(begin.value().size());
    if (static_cast<int64_t>(end.value().size()) != sparse ||
        static_cast<int64_t>(strides.value().size()) != sparse) {
      return Error("begin, end and strides differ in length");
    }
    // Capping the entries at 32 keeps every mask bit index within the range Bit reads.
    if (sparse > 32) return Error("more than 32 slice entries");

    // An ellipsis bit set more than once is refused; without one, an
    // ellipsis is implied after the last entry.
    int64_t ellipsis_count = 0;
    for (int64_t i = 0; i < sparse; ++i) ellipsis_count += Bit(m_.ellipsis, i) ? 1 : 0;
    if (ellipsis_count > 1) return Error("more than one ellipsis in the slice");
    const bool implicit_ellipsis = ellipsis_count == 0;
    // entries counts the sparse entries plus the implied ellipsis, if there is one.
    const int64_t entries = sparse + (implicit_ellipsis ? 1 : 0);

    const int64_t rank = x.rank();
    std::vector<DenseDim> dense(static_cast<size_t>(rank));
    std::vector<int64_t> gather;  // per output dim: dense index or kNewAxis
    int64_t full = 0;
    // Expands the sparse entries into one DenseDim per input dimension. gather records, in output
    // order, which dense dimension or new axis each output dimension comes from.
    for (int64_t i = 0; i < entries; ++i) {
      const bool ellipsis = implicit_ellipsis ? i == sparse : Bit(m_.ellipsis, i);
      if (ellipsis) {
        int64_t new_axes_after = 0;
        for (int64_t j = i + 1; j < sparse; ++j) {
          new_axes_after += (Bit(m_.new_axis, j) && !Bit(m_.ellipsis, j)) ? 1 : 0;
        }
        // The ellipsis stretches up to where the remaining entries that consume input dimensions
        // begin; new-axis entries after it consume none, so they lengthen it. Example: rank 4 and
        // entries (ellipsis, 1:2) give next = 4 - 2 + 1 = 3, so the ellipsis covers dimensions
        // 0..2 and the last entry slices dimension 3; an implied ellipsis at the end gets next =
        // rank.
        const int64_t next = std::min(rank - (entries - i) + 1 + new_axes_after, rank);
        for (; full < next; ++full) {
          DenseDim& d = dense[static_cast<size_t>(full)];
          d.begin_masked = d.end_masked = true;
          d.stride = 1;
          gather.push_back(full);
        }
        continue;
      }
      // A new axis consumes no input dimension. An entry with both the ellipsis and new-axis bits
      // counts as an ellipsis, since that test comes first.
      if (Bit(m_.new_axis, i)) {
        gather.push_back(kNewAxis);
        continue;
      }
      if (full >= rank) {
        return Error("slice entry " + std::to_string(i) + " is beyond the input's rank " + std::to_string(rank));
      }
      DenseDim& d = dense[static_cast<size_t>(full)];
      d.begin = begin.value()[static_cast<size_t>(i)];
      d.end = end.value()[static_cast<size_t>(i)];
      d.stride = strides.value()[static_cast<size_t>(i)];
      d.begin_masked = Bit(m_.begin, i);
      d.end_masked = Bit(m_.end, i);
      d.shrink = Bit(m_.shrink, i);
      // A shrink entry still consumes an input dimension but adds no output dimension.
      if (!d.shrink) gather.push_back(full);
      ++full;
    }

    // Canonical begin and size of every dense dimension.
    Shape sizes(static_cast<size_t>(rank));
    for (int64_t i = 0; i < rank; ++i) {
      DenseDim& d = dense[static_cast<size_t>(i)];
      const int64_t dim = x.dim(i);
      if (d.stride == 0) return Error("stride of dimension " + std::to_string(i) + " is zero");
      if (d.shrink) {
        if (d.stride < 0) return Error("only stride 1 allowed on non-range indexing");
        // The shrink index wraps once from the end: begin -1 on a dimension of 5 selects 4, as a
        // one-element range of stride 1.
        const int64_t at = d.begin < 0 ? dim + d.begin : d.begin;
        if (at < 0 || at >= dim) {
          return Error("slice index " + std::to_string(d.begin) + " of dimension " + std::to_string(i) +
                       " out of bounds");
        }
        d.begin = at;
        d.end = at + 1;
        d.stride = 1;
        sizes[static_cast<size_t>(i)] = 1;
        continue;
      }
      // Bounds are [0, dim] for a positive stride and [-1, dim - 1] for a negative one, where -1
      // means just before the first element.
      const int64_t lo = d.stride > 0 ? 0 : -1;
      const int64_t hi = d.stride > 0 ? dim : dim - 1;
      auto canonical = [&](int64_t v, bool masked, bool is_begin) {
        // A masked begin takes the start of the walk direction and a masked end its far limit;
        // otherwise a negative value wraps once and is clamped, as in Python slicing.
        if (masked) return (d.stride > 0) == is_begin ? lo : hi;
        const int64_t fwd = v < 0 ? dim + v : v;
        return std::clamp(fwd, lo, hi);
      };
      d.begin = canonical(d.begin, d.begin_masked, true);
      d.end = canonical(d.end, d.end_masked, false);
      const int64_t length = d.end - d.begin;
      int64_t size = 0;
      // Size is zero when the range runs against the stride's direction; otherwise it is the
      // rounded-up count of strides. Example: dim 5, stride 2, begin 1 and end 10 clamp end to 5,
      // giving length 4 and size 2; stride -1 with both masks gives begin 4 and end -1, length -5,
      // size 5.
      if (length != 0 && (length < 0) == (d.stride < 0)) {
        size = length / d.stride + (length % d.stride != 0 ? 1 : 0);
      }
      sizes[static_cast<size_t>(i)] = size;
    }

    Shape out_shape;
    // New axes and shrunk dimensions both have size 1, so the output's row-major order matches a
    // row-major walk of the dense sizes, which lets o index the output directly.
    for (int64_t g : gather) out_shape.push_back(g == kNewAxis ? 1 : sizes[static_cast<size_t>(g)]);
    Result<Tensor> out = Tensor::Zeros(x.dtype(), out_shape, limits);
    if (!out.ok()) return out.error();
    const int64_t count = out.value().num_elements();
    // An empty result is returned before any input element is read.
    if (count == 0) return out;

    // Walk the processing shape (one entry per dense dim) in row-major order.
    const std::vector<int64_t> in_strides = RowMajorStrides(x.shape());
    std::vector<int64_t> index(static_cast<size_t>(rank), 0);
    int64_t offset = 0;
    // offset starts at the input element given by every dimension's canonical begin.
    for (int64_t i = 0; i < rank; ++i) offset += dense[static_cast<size_t>(i)].begin * in_strides[static_cast<size_t>(i)];
    for (int64_t o = 0; o < count; ++o) {
      if (x.dtype() == DType::kFloat) {
        out.value().floats()[static_cast<size_t>(o)] = x.floats()[static_cast<size_t>(offset)];
      } else {
        out.value().ints()[static_cast<size_t>(o)] = x.ints()[static_cast<size_t>(offset)];
      }
      // Odometer step: advance the innermost dense index by its stride in input elements. On
      // reaching its size, that dimension rewinds to its begin and the carry passes to the next
      // outer one.
      for (int64_t d = rank; d-- > 0;) {
        const size_t u = static_cast<size_t>(d);
        const int64_t step = dense[u].stride * in_strides[u];
        ++index[u];
        offset += step;
        if (index[u] < sizes[u]) break;
        offset -= step * index[u];
        index[u] = 0;
      }
    }
    return out;
  }

 private:
  Masks m_;
};

}  // namespace

Result<std::unique_ptr<Op>> MakeStridedSliceOp(const cantorix::tfgraph::NodeDef& node) {
  NodeAttrs attrs(node);
  Masks m;
  // Each mask is an optional int attribute, read with a default of 0.
  for (auto [name, field] : {std::pair{"begin_mask", &m.begin}, std::pair{"end_mask", &m.end},
                             std::pair{"ellipsis_mask", &m.ellipsis}, std::pair{"new_axis_mask", &m.new_axis},
                             std::pair{"shrink_axis_mask", &m.shrink}}) {
    Result<int64_t> v = attrs.Int(name, 0);
    if (!v.ok()) return v.error();
    *field = v.value();
  }
  return std::unique_ptr<Op>(new StridedSliceOp(m));
}

}  // namespace tfgraph
