// Dense row-major tensors of the two element types the runner evaluates:
// f32 for activations and weights, int32 for shapes and indices.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tf_graph_runner/error.h"

namespace tfgraph {

enum class DType { kFloat, kInt32 };

const char* DTypeName(DType dtype);

using Shape = std::vector<int64_t>;

// Caps that keep a hostile or broken graph from asking for absurd memory.
// Many tensors each within the per-tensor cap could still add up, so the
// whole graph has its own: the constants together (checked from their
// declared shapes before any is decoded), and the values alive at once
// during a run.
struct Limits {
  int64_t max_elements = int64_t{1} << 24;        // per tensor: 64 MiB of f32
  int64_t max_rank = 16;
  int64_t max_graph_elements = int64_t{1} << 25;  // whole graph: 128 MiB of f32
};

// Element count of a shape, or an error when a dimension is negative, the
// rank or the count exceeds the limits (computed without overflow).
Result<int64_t> CheckedElementCount(const Shape& shape, const Limits& limits);

std::string ShapeString(const Shape& shape);

class Tensor {
 public:
  Tensor() = default;
  // A zero-filled tensor; fails when the shape breaks the limits.
  static Result<Tensor> Zeros(DType dtype, const Shape& shape, const Limits& limits);
  static Tensor FromFloats(const Shape& shape, std::vector<float> values);
  static Tensor FromInts(const Shape& shape, std::vector<int32_t> values);
  static Tensor ScalarInt(int32_t value) { return FromInts({}, {value}); }

  DType dtype() const { return dtype_; }
  const Shape& shape() const { return shape_; }
  int64_t rank() const { return static_cast<int64_t>(shape_.size()); }
  int64_t dim(int64_t i) const { return shape_[static_cast<size_t>(i)]; }
  int64_t num_elements() const;

  std::span<float> floats() { return floats_; }
  std::span<const float> floats() const { return floats_; }
  std::span<int32_t> ints() { return ints_; }
  std::span<const int32_t> ints() const { return ints_; }

  // Same elements under another shape with the same element count.
  void Reshape(Shape shape) { shape_ = std::move(shape); }

 private:
  DType dtype_ = DType::kFloat;
  Shape shape_;
  std::vector<float> floats_;   // used when dtype_ is kFloat
  std::vector<int32_t> ints_;   // used when dtype_ is kInt32
};

}  // namespace tfgraph
