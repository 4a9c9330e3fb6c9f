// SpaceToBatchND and BatchToSpaceND: the pair that turns a dilated
// convolution into an ordinary one. For M block dimensions b_1..b_M, batch
// entry (o_1..o_M, n) of the batched tensor, with the offsets o_i varying
// slowest in row-major order and the original batch index n fastest, holds
// the padded input's positions j_i * b_i + o_i.
#include <cstring>

#include "cantorix_tf_graph.pb.h"
#include "kernels/kernel_util.h"
#include "op.h"

namespace tfgraph {

namespace {

// Holds the parsed block parameters: one block size and one before/after pair per block dimension.
// block_count is the product of the block sizes, which is how many batch entries each original
// entry splits into.
struct BlockSpec {
  std::vector<int64_t> block;
  std::vector<int64_t> before, after;  // padding (SpaceToBatchND) or crops (BatchToSpaceND)
  int64_t block_count = 1;
};

// Reads block_shape and the [m, 2] paddings or crops tensor, where row i is (before, after) for
// input dimension i + 1. m must leave dimension 0 as the batch, so it lies between 1 and rank - 1.
Result<BlockSpec> ReadBlockSpec(const Tensor& x, const Tensor& block_t, const Tensor& pads_t, const char* pads_what) {
  Result<std::vector<int64_t>> block = ReadIntVector(block_t, "block_shape");
  if (!block.ok()) return block.error();
  BlockSpec spec;
  spec.block = block.value();
  const int64_t m = static_cast<int64_t>(spec.block.size());
  if (m < 1 || m > x.rank() - 1) {
    return Error("block_shape of " + std::to_string(m) + " dimensions for an input of rank " + std::to_string(x.rank()));
  }
  if (pads_t.dtype() != DType::kInt32 || pads_t.rank() != 2 || pads_t.dim(0) != m || pads_t.dim(1) != 2) {
    return Error(std::string(pads_what) + " must be int32 of shape [" + std::to_string(m) + ", 2], got " +
                 ShapeString(pads_t.shape()));
  }
  for (int64_t i = 0; i < m; ++i) {
    const int64_t b = spec.block[static_cast<size_t>(i)];
    const int64_t lo = pads_t.ints()[static_cast<size_t>(2 * i)], hi = pads_t.ints()[static_cast<size_t>(2 * i + 1)];
    if (b < 1) return Error("block_shape entries must be positive");
    if (lo < 0 || hi < 0) return Error(std::string(pads_what) + " must not be negative");
    spec.before.push_back(lo);
    spec.after.push_back(hi);
    // The product is capped at 2^40 and tested before multiplying, so block_count cannot overflow;
    // block [2,3] gives 6.
    if (spec.block_count > (int64_t{1} << 40) / b) return Error("block_shape too large");
    spec.block_count *= b;
  }
  return spec;
}

// Copies count elements between flat positions of two tensors of the same dtype, at four bytes per
// element for both float and int32.
void CopyChunk(const Tensor& from, int64_t at, Tensor& to, int64_t to_at, int64_t count) {
  if (from.dtype() == DType::kFloat) {
    std::memcpy(to.floats().data() + to_at, from.floats().data() + at, static_cast<size_t>(count) * 4);
  } else {
    std::memcpy(to.ints().data() + to_at, from.ints().data() + at, static_cast<size_t>(count) * 4);
  }
}

class SpaceBatchOp final : public Op {
 public:
  explicit SpaceBatchOp(bool to_batch) : to_batch_(to_batch) {}
  int arity() const override { return 3; }

  Result<Tensor> Run(std::span<const Tensor* const> in, const Limits& limits) const override {
    const Tensor& x = *in[0];
    Result<BlockSpec> spec_r = ReadBlockSpec(x, *in[1], *in[2], to_batch_ ? "paddings" : "crops");
    if (!spec_r.ok()) return spec_r.error();
    const BlockSpec& spec = spec_r.value();
    const size_t m = spec.block.size();
    // Shapes on the "space" side (unbatched, uncropped/padded) and the
    // "batch" side.
    const int64_t rest = [&] {
      int64_t r = 1;
      // rest is the product of the dimensions after the block dimensions. Each spatial position
      // owns that many contiguous elements, which are moved as one chunk.
      for (int64_t d = static_cast<int64_t>(m) + 1; d < x.rank(); ++d) r *= x.dim(d);
      return r;
    }();
    Shape out_shape = x.shape();
    int64_t batch;          // batch of the space side
    Shape padded(m);        // padded (or uncropped) spatial sizes
    if (to_batch_) {
      batch = x.dim(0);
      for (size_t i = 0; i < m; ++i) {
        // Example: x [1,4,4,1], block [2,2] and no padding give padded sizes 4 and 4 and an output
        // of [4,2,2,1].
        padded[i] = x.dim(static_cast<int64_t>(i) + 1) + spec.before[i] + spec.after[i];
        if (padded[i] % spec.block[i] != 0) {
          return Error("padded size " + std::to_string(padded[i]) + " of dimension " + std::to_string(i + 1) +
                       " is not a multiple of the block size " + std::to_string(spec.block[i]));
        }
        out_shape[i + 1] = padded[i] / spec.block[i];
      }
      // Both factors are bounded before multiplying; Tensor::Zeros then checks the full output
      // size against limits.
      if (batch > limits.max_elements || spec.block_count > limits.max_elements) {
        return Error("batch too large");
      }
      out_shape[0] = batch * spec.block_count;
    } else {
      // The inverse direction: the batch must split evenly into block_count groups, and each
      // spatial size is multiplied by its block and then cropped.
      if (x.dim(0) % spec.block_count != 0) {
        return Error("batch " + std::to_string(x.dim(0)) + " is not a multiple of the block count " +
                     std::to_string(spec.block_count));
      }
      batch = x.dim(0) / spec.block_count;
      out_shape[0] = batch;
      for (size_t i = 0; i < m; ++i) {
        const int64_t in_dim = x.dim(static_cast<int64_t>(i) + 1);
        if (spec.block[i] > limits.max_elements || in_dim > limits.max_elements) return Error("block too large");
        padded[i] = in_dim * spec.block[i];
        const int64_t size = padded[i] - spec.before[i] - spec.after[i];
        if (size < 0) return Error("crops exceed the size of dimension " + std::to_string(i + 1));
        out_shape[i + 1] = size;
      }
    }
    Result<Tensor> out = Tensor::Zeros(x.dtype(), out_shape, limits);
    if (!out.ok()) return out.error();
    const Tensor& batched_side = to_batch_ ? out.value() : x;
    const Tensor& space_side = to_batch_ ? x : out.value();
    // An empty side leaves nothing to copy; returning here also avoids dividing by a zero rest
    // below.
    if (batched_side.num_elements() == 0 || space_side.num_elements() == 0) return out;

    // Walk every position of the batched side; the matching space position
    // is copied in or out, padding positions stay zero (or are dropped).
    const Shape& bshape = batched_side.shape();
    const Shape& sshape = space_side.shape();
    // positions counts the batched tensor's (batch, spatial) positions, each of which owns rest
    // elements.
    const int64_t positions = batched_side.num_elements() / rest;
    std::vector<int64_t> offset(m), index(m);
    for (int64_t p = 0; p < positions; ++p) {
      // p = ((bb * B1 + j_1) * B2 + j_2) ... in the batched tensor.
      int64_t q = p;
      // The last m digits of p, peeled off innermost first, are the batched spatial indices j_i;
      // what remains is the batched batch index bb.
      for (size_t i = m; i-- > 0;) {
        index[i] = q % bshape[i + 1];
        q /= bshape[i + 1];
      }
      const int64_t bb = q;
      // bb = (linear block offset) * batch + n, matching the layout with offsets varying slowest.
      // Example: batch 1, block [2,2] and bb 3 give n 0 and offsets (1,1).
      const int64_t n = bb % batch;
      int64_t off = bb / batch;
      for (size_t i = m; i-- > 0;) {
        offset[i] = off % spec.block[i];
        off /= spec.block[i];
      }
      int64_t space_at = n;
      bool inside = true;
      for (size_t i = 0; i < m; ++i) {
        // This is space position j_i * b_i + o_i shifted back by the leading padding or crop. A
        // position outside the space side is padding (left zero going to batch) or a cropped cell
        // (skipped going back).
        const int64_t s = index[i] * spec.block[i] + offset[i] - spec.before[i];
        if (s < 0 || s >= sshape[i + 1]) {
          inside = false;
          break;
        }
        // space_at builds the row-major index of (n, s_1..s_m) on the space side; multiplied by
        // rest, it becomes an element offset.
        space_at = space_at * sshape[i + 1] + s;
      }
      if (!inside) continue;
      if (to_batch_) {
        CopyChunk(x, space_at * rest, out.value(), p * rest, rest);
      } else {
        CopyChunk(x, p * rest, out.value(), space_at * rest, rest);
      }
    }
    return out;
  }

 private:
  bool to_batch_;
};

}  // namespace

// SpaceToBatchND builds the forward direction; any other op name routed here builds
// BatchToSpaceND.
Result<std::unique_ptr<Op>> MakeSpaceBatchOp(const cantorix::tfgraph::NodeDef& node) {
  return std::unique_ptr<Op>(new SpaceBatchOp(node.op() == "SpaceToBatchND"));
}

}  // namespace tfgraph
