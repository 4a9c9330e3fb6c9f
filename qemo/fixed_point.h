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
enum class Primitive : int {
  kSat16,
  kSat32,
  kMulQ15Round,
  kComplexMulEach,
  kClampTo,
  kApplyQ11,
  kCap16,
  kUnitQ15,
  kCount
};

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

// x limited to 32767 from above only, in its own type, counted as p.
template <typename T>
constexpr T cap_max16(T x, Primitive p) {
  if (x > kMax16) {
    saturated(p);
    return static_cast<T>(kMax16);
  }
  return x;
}

// A value that overflowed the 16-bit range upward (a magnitude, a level, a
// count), held at 32767: std::min(x, 32767), counted as a saturation.
template <typename T>
constexpr T cap16(T x) {
  return cap_max16(x, Primitive::kCap16);
}

// x raised to a floor of the caller's format (a millibel floor, zero, ...),
// then capped as cap16: std::clamp(x, floor, 32767) with only the cap
// counted (the floor is the format's, not a 16-bit limit).
template <typename T>
constexpr T floor_cap16(T x, T floor) {
  return cap16(x < floor ? floor : x);
}

// A Q15 fraction (a gain, a presence, an activity, a score) that reaches
// 32767, its one, by design: std::min(x, 32767). Counted apart from the
// saturations (kUnitQ15), as a limit doing its work rather than an overflow.
template <typename T>
constexpr T cap_unit_q15(T x) {
  return cap_max16(x, Primitive::kUnitQ15);
}

// The same fraction kept within [0, 32767]: std::clamp(x, 0, 32767).
template <typename T>
constexpr T clamp_unit_q15(T x) {
  return cap_unit_q15(x < 0 ? T{0} : x);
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

// Rounded right shifts by 15 and 16 places: (x + 2^14) >> 15, (x + 2^15) >> 16,
// kept wide. Every rounding of a Q15 or Q16 product goes through them.
constexpr int64_t round_q15(int64_t x) { return (x + 0x4000) >> 15; }
constexpr int64_t round_q16(int64_t x) { return (x + 0x8000) >> 16; }

// a * b, b in Q16 (65536 stands for one), rounded to the nearest, kept wide.
constexpr int64_t mul_q16_round(int64_t a, int32_t b_q16) { return round_q16(a * b_q16); }

// a * b, b in Q15 / Q16, truncated toward minus infinity and kept wide:
// (a b) >> 15, (a b) >> 16.
constexpr int64_t mul_q15_wide(int64_t a, int32_t b_q15) { return (a * b_q15) >> 15; }
constexpr int64_t mul_q16(int64_t a, int32_t b_q16) { return (a * b_q16) >> 16; }

// The same Q15 product in 32 bits; Q15 x Q15 -> Q15 (the caller keeps the
// product within the 32-bit result).
constexpr int32_t mul_q15(int32_t a, int32_t b_q15) { return static_cast<int32_t>(mul_q15_wide(a, b_q15)); }

// a * b, b in Q15, rounded to the nearest: (a b + 2^14) >> 15, kept wide; any
// value in any format scaled by a Q15 factor.
constexpr int64_t mul_q15_round_wide(int64_t a, int32_t b_q15) { return round_q15(a * b_q15); }

// Q15 product rounded: (a*b + 0x4000) >> 15, saturated (-1 x -1 gives 0x7FFF).
constexpr int16_t mul_q15_round(int32_t a, int32_t b) {
  return saturate16(mul_q15_round_wide(a, b), Primitive::kMulQ15Round);
}

// a * b, b in Q15, rounded to the nearest and not saturated: (a b + 2^14) >> 15
// on 32 bits (the caller keeps the result within them). The same value as
// the doubled product rounded, (2 a b + 2^15) >> 16, of multipliers that keep
// one sign bit of the product.
constexpr int32_t mul_q15_round32(int32_t a, int32_t b_q15) {
  return static_cast<int32_t>(mul_q15_round_wide(a, b_q15));
}

// a * b with a any 32-bit value and b Q15, truncated: (a b) >> 15 saturated to
// 32 bits.
constexpr int32_t mul_q15_sat32(int32_t a, int32_t b_q15) { return sat32(mul_q15_wide(a, b_q15)); }

// a0 b0 + a1 b1 with one rounding of the sum: (a0 b0 + a1 b1 + 2^14) >> 15,
// kept wide (32-bit statistics times 16-bit values, exact in 64 bits).
constexpr int64_t mac_q15_round_wide(int64_t a0, int64_t b0, int64_t a1, int64_t b1) {
  return round_q15(a0 * b0 + a1 * b1);
}

// The same on 32 bits; Q15 x Q15 + Q15 x Q15 -> Q15, not saturated (up to 18
// bits for 17-bit inputs).
constexpr int32_t mac_q15_round(int32_t a0, int32_t b0, int32_t a1, int32_t b1) {
  return static_cast<int32_t>(mac_q15_round_wide(a0, b0, a1, b1));
}

// Complex values: a spectrum bin (16-bit parts) and a sum or statistic of
// bins (32-bit parts).
struct cplx16 {
  int16_t re, im;
};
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

// Complex magnitudes, |z| ~ a max(|re|, |im|) + b min(|re|, |im|). Each module
// keeps the coefficients, rounding and limits it was tuned with, so their
// outputs (and the recorded baselines) do not move; they are not
// interchangeable.
struct MaxMin {
  int64_t hi, lo;
};
constexpr MaxMin max_min(int64_t a, int64_t b) { return a > b ? MaxMin{a, b} : MaxMin{b, a}; }

// Post-processor: 0.924 max + 0.379 min, each term truncated, on wide
// statistics; 0.921 to 0.999 of the true magnitude, the same low at 0 and at
// 45 degrees.
constexpr int64_t magnitude_balanced(int64_t re, int64_t im) {
  const MaxMin m = max_min(re < 0 ? -re : re, im < 0 ? -im : im);
  return ((m.hi * 60554) >> 16) + ((m.lo * 12413) >> 15);
}

// Echo canceller: 0.9475 max + 0.3925 min, each term rounded, |-32768| counted
// as 32767. Stored as 16 bits: the sum of two full-scale components wraps
// (both -32768 gives -21629).
constexpr int16_t magnitude_rounded_wrap16(int32_t re, int32_t im) {
  const MaxMin m = max_min(re < 0 ? (re == kMin16 ? kMax16 : -re) : re, im < 0 ? (im == kMin16 ? kMax16 : -im) : im);
  return wrap16(mul_q15_round_wide(m.hi, 31048) + mul_q15_round_wide(m.lo, 12860));
}

// The same coefficients on 32-bit components (|-2^31| counted as 2^31 - 1),
// saturated to 32 bits.
constexpr int32_t magnitude_rounded_sat32(int32_t re, int32_t im) {
  const MaxMin m = max_min(re < 0 ? (re == INT32_MIN ? kMax32 : -static_cast<int64_t>(re)) : re,
                           im < 0 ? (im == INT32_MIN ? kMax32 : -static_cast<int64_t>(im)) : im);
  return sat32(mul_q15_round_wide(m.hi, 31048) + mul_q15_round_wide(m.lo, 12860));
}

// Noise suppressor: cos 22.5 max + sin 22.5 min (a regular octagon inscribed
// in the circle), in Q16 rounded; components and result capped at 32767.
constexpr int32_t magnitude_octagon_cap16(int32_t re, int32_t im) {
  const MaxMin m = max_min(cap16(abs32(re)), cap16(abs32(im)));
  return static_cast<int32_t>(cap16(mul_q16_round(m.hi, 60544) + mul_q16_round(m.lo, 25078)));
}

// Beamformer: max + 0.417 min (13663 / 32768 ~ sqrt(2) - 1), truncated, at
// least 1 (a divisor when a bin is rescaled).
constexpr int32_t magnitude_max_plus_min(int32_t re, int32_t im) {
  const MaxMin m = max_min(abs32(re), abs32(im));
  const int32_t v = static_cast<int32_t>(m.hi) + mul_q15(static_cast<int32_t>(m.lo), 13663);
  return v > 1 ? v : 1;
}

// efloat words (the software float): exponent in the high half, a 16-bit
// mantissa in the low half, both signed.
struct EfloatParts {
  int32_t m, e;
};
constexpr EfloatParts efloat_split(int32_t word) {
  return {static_cast<int16_t>(static_cast<uint32_t>(word) & 0xFFFF), static_cast<int16_t>(word >> 16)};
}
constexpr int32_t efloat_join(int32_t m, int32_t e) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(e)) << 16) | static_cast<uint16_t>(m));
}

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
