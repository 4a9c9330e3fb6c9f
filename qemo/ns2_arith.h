// The powers the noise suppressor builds its constants from, as repeated
// products in the engine's vocabulary (fixed_point.h).
#ifndef CANTORIX_QEMO_NS2_ARITH_H
#define CANTORIX_QEMO_NS2_ARITH_H

#include <cstdint>

#include "fixed_point.h"

namespace qemo {

// start x (b / 65536)^n by n rounded Q16 products.
constexpr int32_t power_q16(int32_t start, int32_t b, int n) {
  int64_t x = start;
  for (int i = 0; i < n; ++i) x = mul_q16_round(x, b);
  return static_cast<int32_t>(x);
}

// 32767 x (a / 32768)^n by n rounded Q15 products.
constexpr int32_t power_q15_from_one(int32_t a, int n) {
  int32_t x = 32767;
  for (int i = 0; i < n; ++i) x = mul_q15_round32(x, a);
  return x;
}

// a^n: starts from a and takes n - 1 rounded Q15 products.
constexpr int32_t power_q15(int32_t a, int n) {
  int32_t x = a;
  for (int i = 1; i < n; ++i) x = mul_q15_round32(x, a);
  return x;
}

}  // namespace qemo

#endif  // CANTORIX_QEMO_NS2_ARITH_H
