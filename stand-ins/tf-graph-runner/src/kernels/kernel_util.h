// Small helpers shared by the kernels: reading int32 operands that carry
// shapes, axes and indices, and checking operand types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tf_graph_runner/error.h"
#include "tf_graph_runner/tensor.h"

namespace tfgraph {

// An int32 scalar, or a one-element int32 vector (TensorFlow accepts both
// for axes).
Result<int64_t> ReadScalarInt(const Tensor& t, const char* what);
// An int32 vector.
Result<std::vector<int64_t>> ReadIntVector(const Tensor& t, const char* what);
// Maps an axis in [-rank, rank) to [0, rank).
Result<int64_t> NormalizeAxis(int64_t axis, int64_t rank, const char* what);
// Row-major strides of a shape, in elements.
std::vector<int64_t> RowMajorStrides(const Shape& shape);
Status RequireFloat(const Tensor& t, const char* what);

}  // namespace tfgraph
