/*
 * Decodes a TensorProto into a Tensor and measures its declared size without decoding it.
 * DeclaredShape checks the rank and reads the dimensions. DecodeTensorProto then allocates zeros
 * through Tensor::Zeros, which checks the element count, and FillValues copies either the raw
 * content bytes or the typed value list into that buffer. Plan::Build uses DeclaredElementCount to
 * total the constants before any of them is decoded.
 */
#include "tensor_proto.h"

#include <bit>
#include <cstring>

#include "cantorix_tf_graph.pb.h"
#include "node_attrs.h"

namespace tfgraph {

// FillValues copies raw content bytes straight into float and int32 storage, which gives the right
// values only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "tensor content is little-endian");

namespace {

template <typename T, typename List>
Status FillValues(std::span<T> out, const std::string& content, const List& list) {
  const size_t n = out.size();
  // Non-empty content wins, and the value list is then ignored.
  if (!content.empty()) {
    // For example, a float shape [2, 3] needs exactly 6 * 4 = 24 bytes.
    if (content.size() != n * sizeof(T)) {
      return Error("constant content holds " + std::to_string(content.size()) + " bytes, its shape needs " +
                   std::to_string(n * sizeof(T)));
    }
    if (n) std::memcpy(out.data(), content.data(), content.size());
    return Status();
  }
  const size_t given = static_cast<size_t>(list.size());
  if (given > n) {
    return Error("constant lists " + std::to_string(given) + " values for " + std::to_string(n) + " elements");
  }
  for (size_t i = 0; i < n; ++i) {
    // With n = 4, the list {7} gives 7, 7, 7, 7; the list {1, 2} gives 1, 2, 2, 2; an empty list
    // leaves T{} (zero) everywhere.
    out[i] = given == 0 ? T{} : static_cast<T>(list.Get(static_cast<int>(i < given ? i : given - 1)));
  }
  return Status();
}

}  // namespace

namespace {

Result<Shape> DeclaredShape(const cantorix::tfgraph::TensorProto& proto, const Limits& limits) {
  if (proto.tensor_shape().unknown_rank()) return Error("constant of unknown rank");
  // The rank is checked before any dimension is copied. Dimension sizes are copied as given, and
  // negative ones are rejected later by CheckedElementCount.
  if (proto.tensor_shape().dim_size() > limits.max_rank) {
    return Error("tensor rank " + std::to_string(proto.tensor_shape().dim_size()) + " exceeds the limit of " +
                 std::to_string(limits.max_rank));
  }
  Shape shape;
  for (const auto& dim : proto.tensor_shape().dim()) {
    shape.push_back(dim.size());
  }
  return shape;
}

}  // namespace

Result<int64_t> DeclaredElementCount(const cantorix::tfgraph::TensorProto& proto, const Limits& limits) {
  Result<Shape> shape = DeclaredShape(proto, limits);
  if (!shape.ok()) return shape.error();
  return CheckedElementCount(shape.value(), limits);
}

Result<Tensor> DecodeTensorProto(const cantorix::tfgraph::TensorProto& proto, const Limits& limits) {
  std::optional<DType> dtype = DTypeFromTf(proto.dtype());
  if (!dtype) return Error("constant of data type " + std::to_string(proto.dtype()) + " is not supported");
  Result<Shape> declared = DeclaredShape(proto, limits);
  if (!declared.ok()) return declared.error();
  const Shape& shape = declared.value();
  Result<Tensor> t = Tensor::Zeros(*dtype, shape, limits);
  if (!t.ok()) return t.error();
  Status st = *dtype == DType::kFloat ? FillValues(t.value().floats(), proto.tensor_content(), proto.float_val())
                                      : FillValues(t.value().ints(), proto.tensor_content(), proto.int_val());
  if (!st.ok()) return st.error();
  return t;
}

}  // namespace tfgraph
