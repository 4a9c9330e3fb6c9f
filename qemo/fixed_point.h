// The engine's arithmetic vocabulary: every module and every exported
// primitive computes through these inline operations, so the saturation,
// wrapping and rounding rules live in this one file.
//
// Formats: Q15 = int16 / 32768 (0x7FFF stands for one); Q31 = int32 / 2^31;
// Q11 gains = int16 / 2048; Q10 logarithms = 1024 per octave.
// Right shifts of signed values are arithmetic (well-defined in C++20).
//
// Checked build (QEMO_CHECKED_ARITHMETIC, the CMake option
// CANTORIX_CHECKED_ARITHMETIC): every saturating primitive counts the values
// it had to clamp, per primitive, so a test over real audio can tell an
// intended limit from an overflow. Otherwise the hook is empty and the
// primitives compile to the same code as without it.
#ifndef CANTORIX_QEMO_FIXED_POINT_H
#define CANTORIX_QEMO_FIXED_POINT_H

#include <cstdint>
#include <type_traits>

namespace qemo {

constexpr int32_t kMax16 = 32767;
constexpr int32_t kMin16 = -32768;
constexpr int64_t kMax32 = 2147483647;
constexpr int64_t kMin32 = -2147483647 - 1;

// The saturating primitives, as the checked build counts them.
enum class Primitive : int { kSat16, kSat32, kMulQ15Round, kComplexMulEach, kClampTo, kApplyQ11, kCount };

#if QEMO_CHECKED_ARITHMETIC
// Counters (relaxed atomics, any thread), in arithmetic.cpp.
void count_saturation(Primitive p);
int64_t saturation_count(Primitive p);
const char* primitive_name(Primitive p);
void reset_saturation_counts();
#endif

// The check hook: called whenever a primitive clamps.
constexpr void saturated(Primitive p) {
#if QEMO_CHECKED_ARITHMETIC
  if (!std::is_constant_evaluated()) count_saturation(p);
#else
  (void)p;
#endif
}

// Clamp to [-32768, 32767], counted as the primitive p.
constexpr int16_t saturate16(int64_t x, Primitive p) {
  if (x > kMax16 || x < kMin16) {
    saturated(p);
    return static_cast<int16_t>(x > kMax16 ? kMax16 : kMin16);
  }
  return static_cast<int16_t>(x);
}

// Clamp to [-32768, 32767] / [-2^31, 2^31 - 1].
constexpr int16_t sat16(int64_t x) { return saturate16(x, Primitive::kSat16); }
constexpr int32_t sat32(int64_t x) {
  if (x > kMax32 || x < kMin32) {
    saturated(Primitive::kSat32);
    return static_cast<int32_t>(x > kMax32 ? kMax32 : kMin32);
  }
  return static_cast<int32_t>(x);
}

// Keep only the low 16 / 32 bits (two's complement wrap).
constexpr int16_t wrap16(int64_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }
constexpr int32_t wrap32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }

// x * 2^k for k >= 0, saturated to the int64 range (exact when it fits).
constexpr int64_t shl64_sat(int64_t x, int k) {
  if (x == 0 || k <= 0) return x;
  if (k >= 63) return x > 0 ? INT64_MAX : INT64_MIN;
  if (x > (INT64_MAX >> k)) return INT64_MAX;
  if (x < (INT64_MIN >> k)) return INT64_MIN;
  return x * (int64_t{1} << k);
}

// Arithmetic right shift by k >= 0, any k (beyond 63 only the sign is left).
constexpr int64_t shr64(int64_t x, int k) {
  if (k <= 0) return x;
  return k >= 63 ? (x < 0 ? -1 : 0) : (x >> k);
}

// Shift left by n (n > 0) or arithmetically right by -n, saturating to int64.
constexpr int64_t shift64(int64_t x, int n) { return n >= 0 ? shl64_sat(x, n) : shr64(x, -n); }

// x * 2^n for a signed exponent difference n, on 16 bits: a left shift
// saturates (shifts beyond 40 count as 40), a right shift is plain and 32
// places or more give 0.
constexpr int16_t shift16_sat(int32_t x, int32_t n) {
  if (n >= 0) return sat16(shl64_sat(x, n > 40 ? 40 : n));
  return n <= -32 ? 0 : static_cast<int16_t>(x >> -n);
}

// The same with a left shift wrapped to 16 bits (32 places or more give 0):
// for values whose headroom the caller guarantees.
constexpr int16_t shift16_wrap(int32_t x, int32_t n) {
  if (n >= 0) return n >= 32 ? 0 : wrap16(static_cast<int64_t>(x) * (int64_t{1} << n));
  return n <= -32 ? 0 : static_cast<int16_t>(x >> -n);
}

// Clamp to [-limit, limit] (limit >= 0): a bound set by the caller.
constexpr int32_t clamp_to(int32_t x, int32_t limit) {
  if (x > limit || x < -limit) {
    saturated(Primitive::kClampTo);
    return x > limit ? limit : -limit;
  }
  return x;
}

// a * b, b in Q15, truncated toward minus infinity: (a b) >> 15; Q15 x Q15 -> Q15
// in 32 bits (the caller keeps the product within the 32-bit result).
constexpr int32_t mul_q15(int32_t a, int32_t b_q15) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b_q15) >> 15);
}

// a * b, b in Q15, rounded to the nearest: (a b + 2^14) >> 15, kept wide; any
// value in any format scaled by a Q15 factor.
constexpr int64_t mul_q15_round_wide(int64_t a, int32_t b_q15) { return (a * b_q15 + 0x4000) >> 15; }

// Q15 product rounded: (a*b + 0x4000) >> 15, saturated (-1 x -1 gives 0x7FFF).
constexpr int16_t mul_q15_round(int32_t a, int32_t b) {
  return saturate16(mul_q15_round_wide(a, b), Primitive::kMulQ15Round);
}

// a * b, b in Q15, rounded to the nearest and not saturated: (a b + 2^14) >> 15
// on 32 bits (the caller keeps the result within them).
constexpr int32_t mul_q15_round32(int32_t a, int32_t b_q15) {
  return static_cast<int32_t>(mul_q15_round_wide(a, b_q15));
}

// a * b, both Q15, rounded from the doubled product: (2 a b + 2^15) >> 16,
// not saturated; Q15 x Q15 -> Q15 in the rounding of 16-bit multipliers
// that keep one sign bit of the product.
constexpr int32_t mul_q15_round_dbl(int32_t a, int32_t b) {
  return static_cast<int32_t>((2 * static_cast<int64_t>(a) * b + 0x8000) >> 16);
}

// a * b with a any 32-bit value and b Q15, truncated: (a b) >> 15 saturated to
// 32 bits.
constexpr int32_t mul_q15_sat32(int32_t a, int32_t b_q15) { return sat32((static_cast<int64_t>(a) * b_q15) >> 15); }

// a0 b0 + a1 b1 with one rounding of the sum: (a0 b0 + a1 b1 + 2^14) >> 15;
// Q15 x Q15 + Q15 x Q15 -> Q15, not saturated (up to 18 bits for 17-bit inputs).
constexpr int32_t mac_q15_round(int32_t a0, int32_t b0, int32_t a1, int32_t b1) {
  return static_cast<int32_t>((static_cast<int64_t>(a0) * b0 + static_cast<int64_t>(a1) * b1 + 0x4000) >> 15);
}

// A complex value in 32-bit parts (sums of 16-bit values before saturation).
struct cplx32 {
  int32_t re, im;
};

// (a.re + i a.im)(b.re + i b.im) with b in Q15, each real sum rounded once:
// re = (a.re b.re - a.im b.im + 2^14) >> 15, im likewise; not saturated.
// The FFT's twiddle rotations.
constexpr cplx32 cmul_q15_round_sum(cplx32 a, cplx32 b) {
  return {mac_q15_round(a.re, b.re, -a.im, b.im), mac_q15_round(a.im, b.re, a.re, b.im)};
}

// (a.re + i a.im)(b.re + i b.im), Q15 x Q15 -> Q15, each of the four products
// rounded and saturated to 16 bits before the sums, which saturate too. The
// beamformer's steering.
constexpr cplx32 cmul_q15_round_each(cplx32 a, cplx32 b) {
  return {saturate16(int32_t{mul_q15_round(a.re, b.re)} - mul_q15_round(a.im, b.im), Primitive::kComplexMulEach),
          saturate16(int32_t{mul_q15_round(a.re, b.im)} + mul_q15_round(a.im, b.re), Primitive::kComplexMulEach)};
}

// a * b with a Q31 (32 bits) and b Q15 (16 bits) -> Q31, in two 16-bit halves:
// the high half's product doubled, the low half's rounded down, the sum wrapped.
constexpr int32_t mul32x16_q15(int32_t a_q31, int32_t b_q15) {
  const int64_t hi = 2 * static_cast<int64_t>(b_q15) * (a_q31 >> 16);
  const int64_t lo = (static_cast<int64_t>(b_q15) * (a_q31 & 0xFFFF)) >> 15;
  return wrap32(hi + lo);
}

// Q11 gain: products above 0x3FFFFFF give 32767, below -0x4000000 -32768,
// otherwise the product >> 11.
constexpr int16_t apply_q11(int32_t x, int32_t gain_q11) {
  const int64_t p = static_cast<int64_t>(x) * gain_q11;
  if (p > 0x3FFFFFF || p < -0x4000000) {
    saturated(Primitive::kApplyQ11);
    return static_cast<int16_t>(p > 0 ? kMax16 : kMin16);
  }
  return static_cast<int16_t>(p >> 11);
}

// Magnitude of a 16-bit value kept in 32 bits (|-32768| = 32768).
constexpr int32_t abs32(int32_t x) { return x < 0 ? -x : x; }

// Normalisation counts: left shifts that bring |x| into [0x4000, 0x7FFF]
// (16-bit) or [0x40000000, 0x7FFFFFFF] (32-bit); 0 for 0 and for the most
// negative value. The bit-loop forms are the reference; the table and
// count-leading-zeros forms must agree with them (tested exhaustively).
constexpr int norm16_loop(int32_t x) {
  if (x == 0 || x <= kMin16 || x > kMax16) return 0;
  int32_t v = x < 0 ? -x : x;
  int k = 0;
  while (v < 0x4000) {
    v <<= 1;
    ++k;
  }
  return k;
}

constexpr int norm32_loop(int32_t x) {
  if (x == 0 || x == INT32_MIN) return 0;
  int64_t v = x < 0 ? -static_cast<int64_t>(x) : x;
  int k = 0;
  while (v < 0x40000000) {
    v <<= 1;
    ++k;
  }
  return k;
}

inline int norm16(int32_t x) {
  if (x == 0 || x <= kMin16 || x > kMax16) return 0;
  const uint32_t v = static_cast<uint32_t>(x < 0 ? -x : x);
  return __builtin_clz(v) - 17;
}

inline int norm32(int32_t x) {
  if (x == 0 || x == INT32_MIN) return 0;
  const uint32_t v = static_cast<uint32_t>(x < 0 ? -x : x);
  return __builtin_clz(v) - 1;
}

// Leading zeros of a nibble within four bits.
inline constexpr int8_t kNibbleLeadingZeros[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// Table form over a magnitude v in [1, 0x7FFF]: pre-shift by 7 and 4 while the
// upper bits are clear, then the nibble table on bits 14..11.
inline int norm16_nibble(uint32_t v) {
  int k = 0;
  if ((v >> 7) == 0) {
    v <<= 7;
    k = 7;
  }
  if ((v >> 11) == 0) {
    v <<= 4;
    k += 4;
  }
  return k + kNibbleLeadingZeros[v >> 11];
}

// Table form over a magnitude v in [1, 0x7FFFFFFF]: pre-shifts of 15, 8 and 4.
inline int norm32_nibble(uint32_t v) {
  int k = 0;
  if ((v >> 15) == 0) {
    v <<= 15;
    k = 15;
  }
  if ((v >> 23) == 0) {
    v <<= 8;
    k += 8;
  }
  if ((v >> 27) == 0) {
    v <<= 4;
    k += 4;
  }
  return k + kNibbleLeadingZeros[v >> 27];
}

}  // namespace qemo

#endif  // CANTORIX_QEMO_FIXED_POINT_H
