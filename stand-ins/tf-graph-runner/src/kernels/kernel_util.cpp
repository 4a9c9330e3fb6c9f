/*
 * Reads int32 operands that carry axes and shapes, widening them to int64, and maps negative axes
 * and computes row-major strides. Each reader fails with a message that starts with the operand
 * name passed as `what`.
 */
#include "kernels/kernel_util.h"

namespace tfgraph {

Result<int64_t> ReadScalarInt(const Tensor& t, const char* what) {
  if (t.dtype() != DType::kInt32) return Error(std::string(what) + " must be int32");
  // Both [] and [1] pass, but [1,1] is refused by the rank test.
  if (t.num_elements() != 1 || t.rank() > 1) {
    return Error(std::string(what) + " must be a scalar, got shape " + ShapeString(t.shape()));
  }
  return int64_t{t.ints()[0]};
}

Result<std::vector<int64_t>> ReadIntVector(const Tensor& t, const char* what) {
  if (t.dtype() != DType::kInt32) return Error(std::string(what) + " must be int32");
  if (t.rank() != 1) return Error(std::string(what) + " must be a vector, got shape " + ShapeString(t.shape()));
  return std::vector<int64_t>(t.ints().begin(), t.ints().end());
}

Result<int64_t> NormalizeAxis(int64_t axis, int64_t rank, const char* what) {
  if (axis < -rank || axis >= rank) {
    return Error(std::string(what) + " " + std::to_string(axis) + " is out of range for rank " +
                 std::to_string(rank));
  }
  // Example: axis -1 with rank 4 becomes 3.
  return axis < 0 ? axis + rank : axis;
}

std::vector<int64_t> RowMajorStrides(const Shape& shape) {
  std::vector<int64_t> strides(shape.size(), 1);
  // The last stride is 1 and each earlier one is the next stride times the next dimension, so
  // [2,3,4] gives [12,4,1]. A scalar gives an empty vector.
  for (size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

Status RequireFloat(const Tensor& t, const char* what) {
  if (t.dtype() != DType::kFloat) return Error(std::string(what) + " must be float, got int32");
  return Status();
}

}  // namespace tfgraph
