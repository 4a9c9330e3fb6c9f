// Small fixed-point steps the noise suppressor repeats many times: Q15
// products in the rounding flavours its constants are defined with, and the
// 32-bit products of its envelopes.
#ifndef CANTORIX_QEMO_NS2_ARITH_H
#define CANTORIX_QEMO_NS2_ARITH_H

#include <cstdint>

#include "fixed_point.h"

namespace qemo {

// (a*b + 0x4000) >> 15, not saturated (callers stay within 16 bits).
constexpr int32_t q15_round(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b + 0x4000) >> 15);
}

// (a*b) >> 15 without rounding.
constexpr int32_t q15_trunc(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 15); }

// (2ab + 0x8000) >> 16: the doubled-product rounding of 16-bit multipliers.
constexpr int32_t q15_x2_round(int32_t a, int32_t b) {
  return static_cast<int32_t>((2 * static_cast<int64_t>(a) * b + 0x8000) >> 16);
}

// A 32-bit value times a Q15 factor, kept on 32 bits (saturated).
constexpr int32_t q15_on32(int32_t a, int32_t q15) {
  return sat32((static_cast<int64_t>(a) * q15) >> 15);
}

// 32767 x (b / 65536)^n by n products (x*b + 0x8000) >> 16.
constexpr int32_t power_q16(int32_t start, int32_t b, int n) {
  int64_t x = start;
  for (int i = 0; i < n; ++i) x = (x * b + 0x8000) >> 16;
  return static_cast<int32_t>(x);
}

// 32767 x (a / 32768)^n by n rounded Q15 products.
constexpr int32_t power_q15_from_one(int32_t a, int n) {
  int32_t x = 32767;
  for (int i = 0; i < n; ++i) x = q15_round(x, a);
  return x;
}

// a^n: starts from a and takes n - 1 rounded Q15 products.
constexpr int32_t power_q15(int32_t a, int n) {
  int32_t x = a;
  for (int i = 1; i < n; ++i) x = q15_round(x, a);
  return x;
}

}  // namespace qemo

#endif  // CANTORIX_QEMO_NS2_ARITH_H
