/*
 * Element-count checking and the basic constructors of Tensor. A Tensor stores a dtype, a shape,
 * and elements in floats_ or ints_, whichever the dtype selects. CheckedElementCount guards shapes
 * against a rank above the limit, negative dimensions and too many elements, and Zeros uses it
 * before allocating. FromFloats and FromInts store the given values without checking them against
 * the shape.
 */
#include "tf_graph_runner/tensor.h"

namespace tfgraph {

// Any dtype other than kFloat is named "int32".
const char* DTypeName(DType dtype) { return dtype == DType::kFloat ? "float" : "int32"; }

Result<int64_t> CheckedElementCount(const Shape& shape, const Limits& limits) {
  if (static_cast<int64_t>(shape.size()) > limits.max_rank) {
    return Error("tensor rank " + std::to_string(shape.size()) + " exceeds the limit of " +
                 std::to_string(limits.max_rank));
  }
  // The product of the non-zero dimensions is capped too, so that an empty
  // tensor cannot carry huge dimensions whose products overflow later.
  int64_t count = 1;
  bool empty = false;
  for (int64_t d : shape) {
    if (d < 0) return Error("negative dimension in shape " + ShapeString(shape));
    if (d == 0) {
      empty = true;
      continue;
    }
    // The division form avoids overflow. With max_elements 1000, count 100 and d 20, the test 100
    // > 1000 / 20 = 50 fails the shape before the multiplication happens.
    if (d > limits.max_elements || count > limits.max_elements / d) {
      return Error("tensor of shape " + ShapeString(shape) + " exceeds the limit of " +
                   std::to_string(limits.max_elements) + " elements");
    }
    count *= d;
  }
  // A zero dimension makes the count 0 only after the other dimensions have passed. With
  // max_elements 1000, the shape [0, 500, 3] still fails, because 500 * 3 = 1500.
  if (empty) return int64_t{0};
  return count;
}

std::string ShapeString(const Shape& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

Result<Tensor> Tensor::Zeros(DType dtype, const Shape& shape, const Limits& limits) {
  Result<int64_t> count = CheckedElementCount(shape, limits);
  if (!count.ok()) return count.error();
  Tensor t;
  t.dtype_ = dtype;
  t.shape_ = shape;
  if (dtype == DType::kFloat) {
    t.floats_.assign(static_cast<size_t>(count.value()), 0.0f);
  } else {
    t.ints_.assign(static_cast<size_t>(count.value()), 0);
  }
  return t;
}

Tensor Tensor::FromFloats(const Shape& shape, std::vector<float> values) {
  Tensor t;
  t.dtype_ = DType::kFloat;
  t.shape_ = shape;
  t.floats_ = std::move(values);
  return t;
}

Tensor Tensor::FromInts(const Shape& shape, std::vector<int32_t> values) {
  Tensor t;
  t.dtype_ = DType::kInt32;
  t.shape_ = shape;
  t.ints_ = std::move(values);
  return t;
}

int64_t Tensor::num_elements() const {
  // The count comes from the stored vector, not from the shape, so it matches the memory actually
  // held.
  return static_cast<int64_t>(dtype_ == DType::kFloat ? floats_.size() : ints_.size());
}

}  // namespace tfgraph
