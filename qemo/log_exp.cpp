// Base-2 logarithms and exponentials in Q10 (1024 per octave).
//
// Two families: the linear-mantissa pair (__s16log2 / __s16exp2), exact
// inverses of each other on the grid, and the polynomial pairs (P6/E5 and
// the cheaper P3/E3) that track libm's log2/exp2 to a few Q10 steps.
#include <cantorix/qemoug_arith.h>

#include "fixed_point.h"

using namespace qemo;

namespace {

// Polynomial terms in Q15 coefficients: +t*K rounds up from 0x4000, -t*K
// rounds the negated product the same way.
constexpr int32_t plus_term(int32_t t, int32_t k) { return mul_q15_round32(t, k); }
constexpr int32_t minus_term(int32_t t, int32_t k) { return mul_q15_round32(-t, k); }

// log2(1 + c/16384) * 16384 for the Q14 fraction c in [0, 0x3FFF].
int32_t p6(int32_t c) {
  const int32_t c2 = (c * c) >> 14, c3 = (c * c2) >> 14, c4 = (c * c3) >> 14, c5 = (c * c4) >> 14;
  return c + plus_term(c, 14462) + minus_term(c2, 23135) + plus_term(c3, 13412) +
         minus_term(c4, 6166) + plus_term(c5, 1427);
}
int32_t p3(int32_t c) {
  const int32_t c2 = (c * c) >> 14, c3 = (c * c2) >> 14;
  return c + plus_term(c, 13565) + minus_term(c2, 18627) + plus_term(c3, 5051);
}

// (2^f - 1) * 32768 for the Q15 fraction f in [0, 0x7FE0].
int32_t e5(int32_t f) {
  const int32_t f2 = (f * f) >> 15, f3 = (f2 * f) >> 15, f4 = (f3 * f) >> 15, f5 = (f4 * f) >> 15;
  return plus_term(f, 22713) + plus_term(f2, 7869) + plus_term(f3, 1831) + plus_term(f4, 293) +
         plus_term(f5, 62);
}
int32_t e3(int32_t f) {
  const int32_t f2 = (f * f) >> 15, f3 = (f2 * f) >> 15;
  return plus_term(f, 22832) + plus_term(f2, 7346) + plus_term(f3, 2590) - 5;
}

// Q15 fraction of the ten fraction bits of a Q10 argument.
constexpr int32_t q10_fraction_q15(int32_t a) { return (a << 5) & 0x7FE0; }

// Mantissa in [0.5, 1) (Q15) shifted down by the whole octaves of a < 0.
int32_t scale_down(int32_t mantissa_q15, int32_t a) {
  const int shift = -1 - (a >> 10);
  return shift >= 31 ? 0 : (mantissa_q15 >> shift);
}

int32_t clamp16(int32_t x) { return sat16(x); }

}  // namespace

extern "C" {

int32_t __s16log2(const char*, int32_t x) {
  x = x < 1 ? 1 : (x > kMax16 ? kMax16 : x);
  const int k = norm16(x);
  const int32_t m = sat16(int64_t{x} << k);
  return (m >> 4) - 1024 * k - 2048;
}

int32_t __s16log2_fast(int32_t x) {
  if (x > 32766) return -1;
  if (x < 2) return -15360;
  return __s16log2(nullptr, x);
}

int32_t __s16exp2(const char*, int32_t a) {
  if (a >= 0) return kMax16;
  if (a < -15359) return 0;
  return scale_down(((a & 0x3FF) | 0x400) * 16, a);
}

int32_t __s16exp2_fast(int32_t a) { return __s16exp2(nullptr, a); }

int32_t __s16log2p_fast(int32_t x) {
  if (x <= 0) return kMin16;
  x = clamp16(x);
  const int k = norm16(x);
  const int32_t c = (x << k) - 0x4000;
  return (p6(c) >> 4) - 1024 * (k + 1);
}

int32_t __s16log2l_fast(int32_t x) {
  if (x == 0) return kMin16;
  if (x < 0) x = x == INT32_MIN ? INT32_MAX : -x;
  const int k = norm32(x);
  const int32_t c = static_cast<int32_t>(static_cast<uint32_t>(x) << k >> 16) - 0x4000;
  return (p6(c) >> 4) - 1024 * k + 1024;
}

int32_t __s16log2f_fast(int32_t x) {
  if (x <= 0) return kMin16;
  x = clamp16(x);
  const int k = norm16(x);
  const int32_t c = (x << k) - 0x4000;
  return (wrap16(p3(c) + 20) >> 4) - 1024 * (k + 1);
}

int32_t __s16exp2p_fast(int32_t a) {
  if (a >= 0) return kMax16;
  if (a < -15360) return 0;
  return scale_down((e5(q10_fraction_q15(a)) >> 1) | 0x4000, a);
}

int32_t __s16exp2l_fast(int32_t a) {
  if (a >= 2048) return INT32_MAX;
  if (a <= -32768) return 0;
  const int32_t m = ((e5(q10_fraction_q15(a)) >> 1) | 0x4000) << 14;
  const int shift = (a >> 10) + 1;
  if (shift >= 0) return m << shift;  // shift <= 2 and m < 2^29: no overflow
  return -shift >= 31 ? 0 : (m >> -shift);
}

int32_t __s16exp2f_fast(int32_t a) {
  if (a >= 0) return kMax16;
  if (a < -15360) return 0;
  return scale_down((e3(q10_fraction_q15(a)) >> 1) + 0x4000, a);
}

}  // extern "C"
