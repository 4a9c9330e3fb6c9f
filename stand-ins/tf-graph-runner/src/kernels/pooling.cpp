// AvgPool and MaxPool in NHWC layout. Windows that hang over a SAME border
// cover only the real input: the average divides by the number of real
// elements, the maximum ignores the padding.
#include <algorithm>
#include <limits>

#include "cantorix_tf_graph.pb.h"
#include "kernels/kernel_util.h"
#include "kernels/window_geometry.h"
#include "node_attrs.h"
#include "op.h"

namespace tfgraph {

namespace {

// Runs AvgPool (average_ true) or MaxPool over one NHWC float input. ksize_ and strides_ are the
// four-entry NHWC lists validated by MakePoolOp, and only their entries 1 and 2 (height, width)
// are read.
class PoolOp final : public Op {
 public:
  PoolOp(bool average, std::vector<int64_t> ksize, std::vector<int64_t> strides, Padding padding)
      : average_(average), ksize_(std::move(ksize)), strides_(std::move(strides)), padding_(padding) {}
  int arity() const override { return 1; }

  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits& limits) const override {
    const Tensor& x = *in[0];
    Status st = RequireFloat(x, "input");
    if (!st.ok()) return st.error();
    if (x.rank() != 4) return Error("input must be 4-D NHWC, got " + ShapeString(x.shape()));
    const int64_t n = x.dim(0), h = x.dim(1), w = x.dim(2), c = x.dim(3);
    // Window geometry comes from ComputeWindowAxis with dilation 1; under SAME it also gives
    // pad_before, the number of padding rows or columns ahead of the input.
    const int64_t kh = ksize_[1], kw = ksize_[2];
    Result<WindowAxis> ah = ComputeWindowAxis(h, kh, strides_[1], 1, padding_);
    if (!ah.ok()) return ah.error();
    Result<WindowAxis> aw = ComputeWindowAxis(w, kw, strides_[2], 1, padding_);
    if (!aw.ok()) return aw.error();
    const int64_t oh = ah.value().out, ow = aw.value().out;
    Result<Tensor> out = Tensor::Zeros(DType::kFloat, {n, oh, ow, c}, limits);
    if (!out.ok()) return out.error();
    const float* src = x.floats().data();
    float* dst = out.value().floats().data();
    std::vector<float> acc(static_cast<size_t>(c));
    for (int64_t b = 0; b < n; ++b) {
      for (int64_t y = 0; y < oh; ++y) {
        // The window start may be negative under SAME, so y_lo and y_hi clip it to real rows.
        // Example: h=5, kh=3, stride 2, SAME gives oh=3 and pad_before=1; y=0 starts at -1 and
        // reads rows 0..1, and y=2 starts at 3 and reads rows 3..4.
        const int64_t y0 = y * strides_[1] - ah.value().pad_before;
        const int64_t y_lo = std::max<int64_t>(y0, 0), y_hi = std::min(y0 + kh, h);
        for (int64_t xo = 0; xo < ow; ++xo) {
          const int64_t x0 = xo * strides_[2] - aw.value().pad_before;
          const int64_t x_lo = std::max<int64_t>(x0, 0), x_hi = std::min(x0 + kw, w);
          // Each window restarts the per-channel accumulators: a sum from 0, or a running maximum
          // from -infinity so that any real value replaces it.
          std::fill(acc.begin(), acc.end(), average_ ? 0.0f : -std::numeric_limits<float>::infinity());
          for (int64_t iy = y_lo; iy < y_hi; ++iy) {
            for (int64_t ix = x_lo; ix < x_hi; ++ix) {
              // p points at the c contiguous channels of pixel (b, iy, ix); NHWC keeps channels
              // innermost, so the inner loop walks memory linearly.
              const float* p = src + ((b * h + iy) * w + ix) * c;
              for (int64_t k = 0; k < c; ++k) {
                float& a = acc[static_cast<size_t>(k)];
                a = average_ ? a + p[k] : (p[k] > a ? p[k] : a);
              }
            }
          }
          float* o = dst + ((b * oh + y) * ow + xo) * c;
          // count is the number of real pixels under the window, so padding never dilutes the
          // average. The max(..., 0) keeps a window with no real rows or columns at 0, where two
          // negative spans would otherwise multiply to a positive count.
          const int64_t count = std::max<int64_t>(y_hi - y_lo, 0) * std::max<int64_t>(x_hi - x_lo, 0);
          for (int64_t k = 0; k < c; ++k) {
            const float a = acc[static_cast<size_t>(k)];
            // A window with no real pixels writes 0 for the average and leaves -infinity for the
            // maximum.
            o[k] = average_ ? (count > 0 ? a / static_cast<float>(count) : 0.0f) : a;
          }
        }
      }
    }
    return out;
  }

 private:
  bool average_;
  std::vector<int64_t> ksize_, strides_;
  Padding padding_;
};

}  // namespace

// Builds a pooling kernel from the node's attributes at graph-build time. data_format must be
// NHWC; ksize, strides and padding are read with no default; ksize and strides must be 1 on the
// batch and channel entries.
Result<std::unique_ptr<Op>> MakePoolOp(const cantorix::tfgraph::NodeDef& node) {
  NodeAttrs attrs(node);
  Result<std::string> format = attrs.String("data_format", "NHWC");
  if (!format.ok()) return format.error();
  if (format.value() != "NHWC") return Error(Where(node) + "only the NHWC data format is supported");
  Result<std::vector<int64_t>> ksize = attrs.IntList("ksize", std::nullopt);
  if (!ksize.ok()) return ksize.error();
  Result<std::vector<int64_t>> strides = attrs.IntList("strides", std::nullopt);
  if (!strides.ok()) return strides.error();
  Result<std::string> padding_text = attrs.String("padding", std::nullopt);
  if (!padding_text.ok()) return padding_text.error();
  Result<Padding> padding = ParsePadding(padding_text.value());
  if (!padding.ok()) return Error(Where(node) + padding.error().description());
  Result<std::vector<int64_t>> k = CheckNhwcQuad(ksize.value(), "ksize");
  if (!k.ok()) return Error(Where(node) + k.error().description());
  Result<std::vector<int64_t>> s = CheckNhwcQuad(strides.value(), "strides");
  if (!s.ok()) return Error(Where(node) + s.error().description());
  // Spatial window sizes and strides are held to 1..2^30, the same bound that ComputeWindowAxis
  // enforces.
  for (int64_t v : {k.value()[1], k.value()[2], s.value()[1], s.value()[2]}) {
    if (v < 1 || v > (int64_t{1} << 30)) return Error(Where(node) + "ksize and strides must be positive");
  }
  // The op name picks the mode: AvgPool averages, and any other name routed here takes the
  // maximum.
  return std::unique_ptr<Op>(new PoolOp(node.op() == "AvgPool", k.value(), s.value(), padding.value()));
}

}  // namespace tfgraph
