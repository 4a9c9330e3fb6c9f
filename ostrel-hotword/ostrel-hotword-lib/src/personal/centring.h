// Per-coefficient centring shared by the templates and the live window, so
// that both are compared on the same footing.
#ifndef OSTREL_HOTWORD_PERSONAL_CENTRING_H
#define OSTREL_HOTWORD_PERSONAL_CENTRING_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrel::personal {

// Subtracts from every value of each column the column's mean: the sum of
// its values in row order divided by the row count, in 32-bit floats. The
// rows are walked in memory order with all columns' sums running side by
// side; each sum still adds its column's values in row order.
// `mean` holds at least `cols` values of scratch, so that a caller on the
// detection path allocates nothing.
inline void CentreColumns(float* values, std::size_t rows, std::size_t cols, float* mean) {
  if (rows == 0 || cols == 0) return;
  std::fill(mean, mean + cols, 0.0f);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) mean[c] += values[r * cols + c];
  }
  for (std::size_t c = 0; c < cols; ++c) mean[c] /= static_cast<float>(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) values[r * cols + c] -= mean[c];
  }
}

inline void CentreColumns(float* values, std::size_t rows, std::size_t cols) {
  std::vector<float> mean(cols);
  CentreColumns(values, rows, cols, mean.data());
}

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_CENTRING_H
