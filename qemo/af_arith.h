// Arithmetic only the echo canceller uses, beside the engine's vocabulary
// (fixed_point.h): the Q15 square root. Everything wraps or saturates where
// the comment says so, never by accident.
#ifndef CANTORIX_QEMO_AF_ARITH_H
#define CANTORIX_QEMO_AF_ARITH_H

#include <cstdint>

#include "fixed_point.h"

namespace qemo {

// Square root of a Q15 value by a polynomial around 0.75 after doubling the
// argument into [16383, 32767). 0 and values above 32733 come back
// unchanged; negative values (no caller makes one) give 0.
constexpr int32_t af_sqrt_q15(int32_t v) {
  if (v == 0 || v > 32733) return v;
  if (v < 0) return 0;
  int64_t x = v;
  int k = 0;
  while (x <= 16382 && k < 46) {
    x *= 2;
    ++k;
  }
  const int64_t d = x - 24575;
  const int64_t e = round_q16(2 * d * d);
  const int64_t g = mul_q16_round(d, 4204);
  int64_t y = round_q16(929887696 + 18918 * d - 6306 * e + 2 * g * e);
  y = k < 2 ? 2 * y : (y >> ((k >> 1) - 1));
  if (k & 1) y = mul_q15_round_wide(y, 23169);
  return static_cast<int32_t>(y);
}

}  // namespace qemo

#endif  // CANTORIX_QEMO_AF_ARITH_H
