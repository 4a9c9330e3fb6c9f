// Conv2D in NHWC layout with an HWIO filter, SAME or VALID padding, strides
// and dilations.
//
// The convolution is lowered to a matrix product: im2col copies the
// receptive field of a block of output pixels into rows of K = KH*KW*C
// values (zeros where the window hangs over the padding), and each row is
// multiplied by the filter seen as a K x O matrix. The inner loop runs over
// the output channels, contiguous in both the filter row and the output row,
// so it vectorises; every output still sums its K products in the same order
// (k ascending), so results do not depend on the vector width.
#include <algorithm>
#include <cstring>

#include "cantorix_tf_graph.pb.h"
#include "kernels/kernel_util.h"
#include "kernels/window_geometry.h"
#include "node_attrs.h"
#include "op.h"

namespace tfgraph {

namespace {

constexpr size_t kRowBlock = 4;             // output pixels that share one pass over the filter
constexpr int64_t kColumnBufferFloats = 1 << 16;  // bound of the im2col scratch

// out[r][o] += sum_k col[r][k] * filter[k][o] for `rows` (1..kRowBlock) rows.
// Counters are size_t: native width on the 32-bit target, where 64-bit loop
// counters cost extra instructions in the innermost loop.
void MultiplyRows(const float* __restrict col, size_t rows, size_t k_count, const float* __restrict filter,
                  size_t o_count, float* __restrict out) {
  if (rows == kRowBlock) {
    float* __restrict o0 = out;
    float* __restrict o1 = out + o_count;
    float* __restrict o2 = out + 2 * o_count;
    float* __restrict o3 = out + 3 * o_count;
    const float* c0 = col;
    const float* c1 = col + k_count;
    const float* c2 = col + 2 * k_count;
    const float* c3 = col + 3 * k_count;
    for (size_t k = 0; k < k_count; ++k) {
      const float* __restrict w = filter + k * o_count;
      const float a0 = c0[k], a1 = c1[k], a2 = c2[k], a3 = c3[k];
      for (size_t o = 0; o < o_count; ++o) {
        o0[o] += a0 * w[o];
        o1[o] += a1 * w[o];
        o2[o] += a2 * w[o];
        o3[o] += a3 * w[o];
      }
    }
    return;
  }
  for (size_t r = 0; r < rows; ++r) {
    float* __restrict dst = out + r * o_count;
    const float* c = col + r * k_count;
    for (size_t k = 0; k < k_count; ++k) {
      const float* __restrict w = filter + k * o_count;
      const float a = c[k];
      for (size_t o = 0; o < o_count; ++o) dst[o] += a * w[o];
    }
  }
}

class Conv2DOp final : public Op {
 public:
  Conv2DOp(int64_t stride_h, int64_t stride_w, int64_t dil_h, int64_t dil_w, Padding padding)
      : stride_h_(stride_h), stride_w_(stride_w), dil_h_(dil_h), dil_w_(dil_w), padding_(padding) {}
  int arity() const override { return 2; }

  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits& limits) const override {
    const Tensor& x = *in[0];
    const Tensor& f = *in[1];
    Status st = RequireFloat(x, "input");
    if (!st.ok()) return st.error();
    st = RequireFloat(f, "filter");
    if (!st.ok()) return st.error();
    if (x.rank() != 4) return Error("input must be 4-D NHWC, got " + ShapeString(x.shape()));
    if (f.rank() != 4) return Error("filter must be 4-D HWIO, got " + ShapeString(f.shape()));
    const int64_t n = x.dim(0), h = x.dim(1), w = x.dim(2), c = x.dim(3);
    const int64_t kh = f.dim(0), kw = f.dim(1), oc = f.dim(3);
    if (f.dim(2) != c) {
      return Error("input has " + std::to_string(c) + " channels, the filter expects " + std::to_string(f.dim(2)));
    }
    if (kh < 1 || kw < 1) return Error("filter has an empty window " + ShapeString(f.shape()));
    Result<WindowAxis> ah = ComputeWindowAxis(h, kh, stride_h_, dil_h_, padding_);
    if (!ah.ok()) return ah.error();
    Result<WindowAxis> aw = ComputeWindowAxis(w, kw, stride_w_, dil_w_, padding_);
    if (!aw.ok()) return aw.error();
    const int64_t oh = ah.value().out, ow = aw.value().out;
    Result<Tensor> out = Tensor::Zeros(DType::kFloat, {n, oh, ow, oc}, limits);
    if (!out.ok()) return out.error();
    const int64_t rows = n * oh * ow;
    const int64_t k_count = kh * kw * c;
    if (rows == 0 || oc == 0) return out;

    const int64_t block = std::max<int64_t>(1, std::min<int64_t>(64, kColumnBufferFloats / std::max<int64_t>(k_count, 1)));
    std::vector<float> col(static_cast<size_t>(block * k_count));
    const float* src = x.floats().data();
    float* dst = out.value().floats().data();
    const int64_t pad_top = ah.value().pad_before, pad_left = aw.value().pad_before;

    for (int64_t row0 = 0; row0 < rows; row0 += block) {
      const int64_t count = std::min(block, rows - row0);
      for (int64_t r = 0; r < count; ++r) {
        const int64_t row = row0 + r;
        const int64_t b = row / (oh * ow);
        const int64_t y = (row / ow) % oh;
        const int64_t xo = row % ow;
        float* cr = col.data() + r * k_count;
        for (int64_t i = 0; i < kh; ++i) {
          const int64_t iy = y * stride_h_ + i * dil_h_ - pad_top;
          for (int64_t j = 0; j < kw; ++j) {
            const int64_t ix = xo * stride_w_ + j * dil_w_ - pad_left;
            float* cell = cr + (i * kw + j) * c;
            if (c == 0) continue;
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) {
              std::fill(cell, cell + c, 0.0f);
            } else {
              std::memcpy(cell, src + ((b * h + iy) * w + ix) * c, static_cast<size_t>(c) * sizeof(float));
            }
          }
        }
      }
      for (int64_t r = 0; r < count; r += static_cast<int64_t>(kRowBlock)) {
        const size_t n_rows = std::min(kRowBlock, static_cast<size_t>(count - r));
        MultiplyRows(col.data() + r * k_count, n_rows, static_cast<size_t>(k_count), f.floats().data(),
                     static_cast<size_t>(oc), dst + (row0 + r) * oc);
      }
    }
    return out;
  }

 private:
  int64_t stride_h_, stride_w_, dil_h_, dil_w_;
  Padding padding_;
};

}  // namespace

Result<std::unique_ptr<Op>> MakeConv2DOp(const cantorix::tfgraph::NodeDef& node) {
  NodeAttrs attrs(node);
  Result<std::string> format = attrs.String("data_format", "NHWC");
  if (!format.ok()) return format.error();
  if (format.value() != "NHWC") return Error(Where(node) + "only the NHWC data format is supported");
  Result<std::vector<int64_t>> strides = attrs.IntList("strides", std::nullopt);
  if (!strides.ok()) return strides.error();
  Result<std::vector<int64_t>> dilations = attrs.IntList("dilations", std::vector<int64_t>{1, 1, 1, 1});
  if (!dilations.ok()) return dilations.error();
  Result<std::string> padding_text = attrs.String("padding", std::nullopt);
  if (!padding_text.ok()) return padding_text.error();
  Result<Padding> padding = ParsePadding(padding_text.value());
  if (!padding.ok()) return Error(Where(node) + padding.error().description());
  Result<std::vector<int64_t>> s = CheckNhwcQuad(strides.value(), "strides");
  if (!s.ok()) return Error(Where(node) + s.error().description());
  Result<std::vector<int64_t>> d = CheckNhwcQuad(dilations.value(), "dilations");
  if (!d.ok()) return Error(Where(node) + d.error().description());
  for (int64_t v : {s.value()[1], s.value()[2], d.value()[1], d.value()[2]}) {
    if (v < 1 || v > (int64_t{1} << 30)) return Error(Where(node) + "strides and dilations must be positive");
  }
  return std::unique_ptr<Op>(new Conv2DOp(s.value()[1], s.value()[2], d.value()[1], d.value()[2], padding.value()));
}

}  // namespace tfgraph
