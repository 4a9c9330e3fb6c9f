// Arithmetic only the echo canceller uses, beside the engine's vocabulary
// (fixed_point.h): the two-coefficient magnitude and the Q15 square root.
// Everything wraps or saturates where the comment says so, never by accident.
#ifndef CANTORIX_QEMO_AF_ARITH_H
#define CANTORIX_QEMO_AF_ARITH_H

#include <cstdint>

#include "fixed_point.h"

namespace qemo {

// Magnitude of a complex 16-bit value: 0.9475 max + 0.3925 min of the
// component magnitudes, |-32768| counted as 32767. Stored as 16 bits: the
// sum of two full-scale components wraps (both -32768 gives -21629).
constexpr int16_t af_mag_approx(int32_t re, int32_t im) {
  const int32_t a = re < 0 ? (re == kMin16 ? kMax16 : -re) : re;
  const int32_t b = im < 0 ? (im == kMin16 ? kMax16 : -im) : im;
  const int32_t hi = a > b ? a : b, lo = a > b ? b : a;
  return wrap16(((31048 * hi + 0x4000) >> 15) + ((12860 * lo + 0x4000) >> 15));
}

// The same coefficients on 32-bit components, saturated to 32 bits.
constexpr int32_t af_mag_approx32(int32_t re, int32_t im) {
  const int64_t a = re < 0 ? (re == INT32_MIN ? kMax32 : -static_cast<int64_t>(re)) : re;
  const int64_t b = im < 0 ? (im == INT32_MIN ? kMax32 : -static_cast<int64_t>(im)) : im;
  const int64_t hi = a > b ? a : b, lo = a > b ? b : a;
  return sat32(((31048 * hi + 0x4000) >> 15) + ((12860 * lo + 0x4000) >> 15));
}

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
  const int64_t e = (2 * d * d + 0x8000) >> 16;
  const int64_t g = (4204 * d + 0x8000) >> 16;
  int64_t y = (929887696 + 18918 * d - 6306 * e + 2 * g * e + 0x8000) >> 16;
  y = k < 2 ? 2 * y : (y >> ((k >> 1) - 1));
  if (k & 1) y = (y * 23169 + 0x4000) >> 15;
  return static_cast<int32_t>(y);
}

}  // namespace qemo

#endif  // CANTORIX_QEMO_AF_ARITH_H
