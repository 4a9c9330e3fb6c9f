// Per-coefficient centring shared by the templates and the live window, so
// that both are compared on the same footing.
#ifndef OSTREL_HOTWORD_PERSONAL_CENTRING_H
#define OSTREL_HOTWORD_PERSONAL_CENTRING_H

#include <cstddef>

namespace ostrel::personal {

// Subtracts from every value of each column the column's mean: the sum of
// its values in row order divided by the row count, in 32-bit floats.
inline void CentreColumns(float* values, std::size_t rows, std::size_t cols) {
  if (rows == 0) return;
  for (std::size_t c = 0; c < cols; ++c) {
    float sum = 0.0f;
    for (std::size_t r = 0; r < rows; ++r) sum += values[r * cols + c];
    const float mean = sum / static_cast<float>(rows);
    for (std::size_t r = 0; r < rows; ++r) values[r * cols + c] -= mean;
  }
}

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_CENTRING_H
