// The engine's one 2-D array type: a dense row-major matrix of f32.
// Feature matrices (one row per frame), the cepstral matrix and templates use
// it. Plain value type; rows are contiguous, so `row(r)` is a span.
#ifndef OSTREL_MFCC_MATHS_MATRIX_H
#define OSTREL_MFCC_MATHS_MATRIX_H

#include <cassert>
#include <cstddef>
#include <span>
#include <vector>

namespace ostrel {

class MatrixF32 {
 public:
  MatrixF32() = default;
  // rows x cols zeros.
  MatrixF32(size_t rows, size_t cols) : rows_(rows), cols_(cols), data_(rows * cols, 0.0f) {}

  size_t rows() const { return rows_; }
  size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  float& operator()(size_t r, size_t c) { assert(r < rows_ && c < cols_); return data_[r * cols_ + c]; }
  float operator()(size_t r, size_t c) const { assert(r < rows_ && c < cols_); return data_[r * cols_ + c]; }

  std::span<float> row(size_t r) { assert(r < rows_); return {data_.data() + r * cols_, cols_}; }
  std::span<const float> row(size_t r) const { assert(r < rows_); return {data_.data() + r * cols_, cols_}; }

  // All elements, row after row.
  std::span<float> data() { return data_; }
  std::span<const float> data() const { return data_; }

  bool operator==(const MatrixF32&) const = default;

 private:
  size_t rows_ = 0;
  size_t cols_ = 0;
  std::vector<float> data_;
};

}  // namespace ostrel

#endif  // OSTREL_MFCC_MATHS_MATRIX_H
