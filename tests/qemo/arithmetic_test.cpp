// Fixed-point primitives against a wide-integer model, and the optimised
// normalisation forms against the bit loop over every 16-bit input.
#include <cantorix/qemoug_arith.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixed_point.h"

namespace {

int64_t clamp(int64_t x, int64_t lo, int64_t hi) { return x < lo ? lo : (x > hi ? hi : x); }
// s16 and s32 pin a 64-bit value to the signed 16- or 32-bit range; w16 instead keeps the low 16
// bits and reads them as signed, so 40000 becomes 40000 - 65536 = -25536.
int64_t s16(int64_t x) { return clamp(x, -32768, 32767); }
int64_t s32(int64_t x) { return clamp(x, INT32_MIN, INT32_MAX); }
int64_t w16(int64_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x & 0xFFFF)); }

// n / d rounded toward minus infinity, by truncating division and a correction.
int64_t floor_div(int64_t n, int64_t d) {
  // C++ division truncates toward zero, so d must be nonzero.
  const int64_t q = n / d;
  // When the remainder is nonzero and the signs differ, the truncated quotient is one above the
  // floor: -7 / 2 truncates to -3 with remainder -1, corrected to -4.
  return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
}
// x / 2^15 (2^16) rounded to the nearest, halves upward.
int64_t round_q15(int64_t x) { return floor_div(x + 16384, 32768); }
// Adding half the divisor before flooring rounds halves upward: 98304 (1.5 in Q16) gives
// floor(131072 / 65536) = 2, and -98304 gives floor(-65536 / 65536) = -1.
int64_t round_q16(int64_t x) { return floor_div(x + 32768, 65536); }
// 32-bit counterpart of w16: the low 32 bits read as signed, so 2^31 becomes INT32_MIN.
int64_t w32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x & 0xFFFFFFFF)); }

// Reference count by repeated doubling of the magnitude in 64 bits.
int model_norm(int64_t x, int64_t low, int64_t most_negative) {
  // Zero must return early, since doubling it would never reach low.
  if (x == 0 || x == most_negative) return 0;
  int64_t v = x < 0 ? -x : x;
  int k = 0;
  // Counts doublings until the magnitude reaches low. With low 0x4000, x = 1 doubles 14 times to
  // 16384; x = -3 needs 13, as 3 * 2^12 = 12288 is still short and 3 * 2^13 = 24576 is not.
  while (v < low) {
    v *= 2;
    ++k;
  }
  return k;
}

// Values at both ends of the 16-bit range, on either side of +-2^14 and around zero, where
// saturation, wrapping and normalisation change behaviour.
const std::vector<int32_t> kEdges16 = {-32768, -32767, -16385, -16384, -2, -1, 0, 1, 2, 16383, 16384, 32766, 32767};

TEST(QemoArithmetic, SixteenBitNormsAgreeOverEveryInput) {
  // Covers all 65536 inputs, so the four forms must match the model bit for bit on each one.
  for (int32_t x = -32768; x <= 32767; ++x) {
    const int expected = model_norm(x, 0x4000, -32768);
    ASSERT_EQ(__s16norms(nullptr, x), expected) << x;
    ASSERT_EQ(__s16norms_fast(x), expected) << x;
    ASSERT_EQ(__s16norms_fast1(x), expected) << x;
    ASSERT_EQ(__s16norms_opt(nullptr, x), expected) << x;
  }
  EXPECT_EQ(__s16norms(nullptr, 1), 14);
  EXPECT_EQ(__s16norms(nullptr, 0x4000), 0);
  // 70000 is already above 0x4000, so the model also gives 0 for it.
  EXPECT_EQ(__s16norms(nullptr, 70000), 0);  // outside 16 bits
}

TEST(QemoArithmetic, ThirtyTwoBitNormsAgree) {
  std::vector<int64_t> inputs = {INT32_MIN, INT32_MIN + 1, INT32_MAX, 0, 1, -1};
  // Adds each power of two up to 2^30 with its two neighbours and their negations, where the count
  // changes by one.
  for (int b = 0; b < 31; ++b) {
    const int64_t p = int64_t{1} << b;
    for (int64_t d : {-1, 0, 1}) {
      inputs.push_back(p + d);
      inputs.push_back(-(p + d));
    }
  }
  uint32_t lcg = 12345;  // fixed seed
  for (int i = 0; i < 200000; ++i) {
    // Linear congruential step; the arithmetic right shift by lcg % 31 (0 to 30 places) keeps the
    // sign and spreads values over every bit length.
    lcg = lcg * 1664525u + 1013904223u;
    inputs.push_back(static_cast<int32_t>(lcg) >> (lcg % 31));
  }
  for (int64_t x64 : inputs) {
    // Every input fits 32 bits: the largest built value is 2^30 + 1.
    const int32_t x = static_cast<int32_t>(x64);
    const int expected = model_norm(x, 0x40000000, INT32_MIN);
    ASSERT_EQ(__s16norml(nullptr, x), expected) << x;
    ASSERT_EQ(__s16norml_fast(x), expected) << x;
    ASSERT_EQ(__s16norml_fast1(x), expected) << x;
    ASSERT_EQ(__s32norms(nullptr, x), expected) << x;
    ASSERT_EQ(__s32norms_opt(nullptr, x), expected) << x;
  }
  // 1 doubles 30 times to reach 2^30.
  EXPECT_EQ(__s16norml(nullptr, 1), 30);
}

TEST(QemoArithmetic, SaturatingAndWrappingOpsMatchWideModel) {
  for (int32_t a : kEdges16) {
    for (int32_t b : kEdges16) {
      // Widening to 64 bits lets the model form exact sums and products before saturating or
      // wrapping.
      const int64_t A = a, B = b;
      EXPECT_EQ(__s16addfff(nullptr, a, b), s16(A + B));
      EXPECT_EQ(__s16addtfff(nullptr, a, b), w16(A + B));
      EXPECT_EQ(__s16subfff(nullptr, a, b), s16(A - B));
      EXPECT_EQ(__s16subtfff(nullptr, a, b), w16(A - B));
      EXPECT_EQ(__s16multiii(nullptr, a, b), w16(A * B));
      // The shift floors and then wraps, so -32768 * -32768 = 2^30 gives 32768, which wraps to
      // -32768.
      EXPECT_EQ(__s16multfff(nullptr, a, b), w16((A * B) >> 15));
      // Rounds by adding 0x4000 before the shift and then saturates, so the same product gives
      // 32767.
      EXPECT_EQ(__s16mulrfff(nullptr, a, b), s16((A * B + 0x4000) >> 15));
      // Doubles the product into a 32-bit result; only -32768 * -32768 (2 * 2^30 = 2^31) needs the
      // saturation.
      EXPECT_EQ(__s16multass(nullptr, a, b), s32(2 * A * B));
      EXPECT_EQ(__s16maxff(nullptr, a, b), std::max(a, b));
      EXPECT_EQ(__s16minfl(nullptr, a, b), std::min(a, b));
      for (int n : {0, 1, 3, 15, 16, 20}) {
        const int64_t p = A * B;
        // n up to 15 shifts the product right by 15 - n; above 15 it is scaled up by 2^(n - 15).
        // For a = b = 2 and n = 20: 4 * 32 = 128.
        const int64_t sx = n <= 15 ? (p >> (15 - n)) : p * (int64_t{1} << (n - 15));
        EXPECT_EQ(__s16multsxfff(nullptr, a, b, n), s16(sx)) << a << " " << b << " " << n;
      }
      // A zero divisor and a == b saturate rather than follow this model; the division test checks
      // those separately.
      if (b != 0 && a != b) {
        // Truncating Q15 quotient wrapped to 16 bits: 1 / 2 gives 16384.
        EXPECT_EQ(__s16divsss(nullptr, a, b), w16(A * 32768 / B)) << a << "/" << b;
      }
    }
  }
  EXPECT_EQ(__s16mulrfff(nullptr, -32768, -32768), 32767);
  EXPECT_EQ(__s16multfff(nullptr, -32768, -32768), -32768);
  EXPECT_EQ(__s16addLLL(nullptr, INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(__s16subLLL(nullptr, INT32_MIN, 1), INT32_MIN);
  // 2^32 keeps none of its low 32 bits, so the wrapped product is 0.
  EXPECT_EQ(__s16multlll(nullptr, 65536, 65536), 0);
  EXPECT_EQ(__s16multsxlll(nullptr, INT32_MAX, INT32_MAX, 31), INT32_MAX);
  // With n = 0 the product is shifted right by 31: 2^40 >> 31 = 512.
  EXPECT_EQ(__s16multsxlll(nullptr, 1 << 20, 1 << 20, 0), 512);
  EXPECT_EQ(__s16mulrsLLL(nullptr, 3, 5, 1), 8);     // (15 + 1) >> 1
  // 80000 is wrapped to 16 bits, not saturated.
  EXPECT_EQ(__s16mulrsLLL(nullptr, 40000, 2, 0), static_cast<int16_t>(80000 & 0xFFFF));
  // Q31 x Q15 in halves: 0.5 x 0.5.
  EXPECT_EQ(__s16multlsl(nullptr, 1 << 30, 1 << 14), 1 << 29);
}

// The inline vocabulary the modules compute with, over the same edges and
// the 17-bit sums the FFT feeds its rotations.
TEST(QemoArithmetic, NamedPrimitivesMatchWideModel) {
  std::vector<int32_t> edges = kEdges16;
  // 17-bit values are added for the first operand only.
  for (int32_t x : {-65536, -65535, -32769, 32768, 65535}) edges.push_back(x);
  for (int32_t a : edges) {
    for (int32_t b : kEdges16) {
      const int64_t A = a, B = b;
      // Floors rather than truncates: -1 * 1 gives -1, not 0.
      EXPECT_EQ(qemo::mul_q15(a, b), floor_div(A * B, 32768)) << a << " " << b;
      EXPECT_EQ(qemo::mul_q15_round_wide(a, b), round_q15(A * B)) << a << " " << b;
      EXPECT_EQ(qemo::mul_q15_round(a, b), s16(round_q15(A * B))) << a << " " << b;
      EXPECT_EQ(qemo::mul_q15_round32(a, b), round_q15(A * B)) << a << " " << b;
      // (2AB + 32768) / 65536 is the same quotient as (AB + 16384) / 32768, so this checks the
      // doubled-product form of the same rounding.
      EXPECT_EQ(qemo::mul_q15_round32(a, b), floor_div(2 * A * B + 32768, 65536)) << a << " " << b;
      // Symmetric limit: -32768 is held at -16383, not -16384.
      EXPECT_EQ(qemo::clamp_to(a, 16383), clamp(A, -16383, 16383));
      EXPECT_EQ(qemo::mul_q16_round(a, b), round_q16(A * B)) << a << " " << b;
      EXPECT_EQ(qemo::cap16(a), std::min<int64_t>(A, 32767)) << a;
      // Lower bound taken from b, upper bound fixed at 32767.
      EXPECT_EQ(qemo::floor_cap16(a, b), clamp(A, B, 32767)) << a << " " << b;
      EXPECT_EQ(qemo::clamp_unit_q15(a), clamp(A, 0, 32767)) << a;
      for (int32_t c : {-32768, -1, 0, 1, 32767}) {
        for (int32_t d : {-32768, -12345, 0, 32767}) {
          const int64_t C = c, D = d;
          EXPECT_EQ(qemo::mac_q15_round(a, b, c, d), round_q15(A * B + C * D)) << a << " " << b << " " << c << " " << d;
          // (a + i c)(b + i d): each sum rounded once, or each product.
          const qemo::cplx32 once = qemo::cmul_q15_round_sum({a, c}, {b, d});
          // (a + ic)(b + id) has real part ab - cd and imaginary part cb + ad; each sum is rounded
          // once.
          EXPECT_EQ(once.re, round_q15(A * B - C * D));
          EXPECT_EQ(once.im, round_q15(C * B + A * D));
          // The 17-bit first operands are left out of the per-product form.
          if (a >= -32768 && a <= 32767) {
            const qemo::cplx32 each = qemo::cmul_q15_round_each({a, c}, {b, d});
            // Each product is rounded and saturated to 16 bits before the saturating subtraction;
            // the final s16 matters when the difference overflows.
            EXPECT_EQ(each.re, s16(s16(round_q15(A * B)) - s16(round_q15(C * D))));
            EXPECT_EQ(each.im, s16(s16(round_q15(A * D)) + s16(round_q15(C * B))));
          }
        }
      }
    }
  }
  // Rounded sums of 32-bit statistics times 16-bit values stay exact.
  for (int64_t w : {int64_t{INT32_MIN}, int64_t{-1} << 30, int64_t{-3}, int64_t{0}, int64_t{77777}, int64_t{INT32_MAX}}) {
    for (int32_t z : kEdges16) {
      // With w up to 2^31 and z up to 2^15, products stay near 2^46, well inside 64 bits.
      EXPECT_EQ(qemo::mac_q15_round_wide(w, z, -w, 12345), round_q15(w * z - w * 12345)) << w << " " << z;
      // qemo::round_q16 is checked against this file's local round_q16.
      EXPECT_EQ(qemo::round_q16(w * z), round_q16(w * z)) << w << " " << z;
    }
  }
  // 32 x 16: the two halves add up to the floor of the whole product.
  const int32_t wide[] = {INT32_MIN, INT32_MIN + 1, -65537, -65536, -1, 0, 1, 0xFFFF, 65536, 1 << 30, INT32_MAX};
  for (int32_t a : wide) {
    for (int32_t b : kEdges16) {
      // The floored product can leave 32 bits and is wrapped: INT32_MIN * -32768 / 32768 = 2^31
      // becomes INT32_MIN.
      EXPECT_EQ(qemo::mul32x16_q15(a, b), w32(floor_div(int64_t{a} * b, 32768))) << a << " " << b;
      EXPECT_EQ(__s16multlsl(nullptr, a, b), qemo::mul32x16_q15(a, b));
      // The same product saturated instead, so that case gives INT32_MAX.
      EXPECT_EQ(qemo::mul_q15_sat32(a, b), s32(floor_div(int64_t{a} * b, 32768))) << a << " " << b;
    }
  }
}

// Exponent shifts on 16 bits: left saturated (at most 40 places) or wrapped
// (nothing left from 32 places on), right plain down to 0 from 32 places on.
TEST(QemoArithmetic, SixteenBitExponentShiftsMatchWideModel) {
  std::vector<int32_t> values = kEdges16;
  // Values beyond 16 bits show what the shifts do with wide inputs.
  for (int32_t x : {-65536, -32769, 32768, 65535, 1 << 20}) values.push_back(x);
  for (int32_t x : values) {
    // Shift counts on both sides of 32, 40 and 15.
    for (int n : {-60, -32, -31, -16, -15, -1, 0, 1, 3, 15, 16, 31, 32, 40, 41, 60}) {
      const int64_t X = x;
      int64_t sat = 0, wrap = 0;
      if (n >= 0) {
        // The count is capped at 40; any nonzero 16-bit value already saturates there, and the cap
        // keeps X * 2^n inside 64 bits for X up to 2^20.
        sat = s16(X * (int64_t{1} << std::min(n, 40)));
        wrap = n >= 32 ? 0 : w16(X * (int64_t{1} << n));
      } else if (n > -32) {
        // A right shift floors, so -1 stays -1; counts of -32 and below leave both expected values
        // at 0.
        sat = wrap = w16(floor_div(X, int64_t{1} << -n));
      }
      EXPECT_EQ(qemo::shift16_sat(x, n), sat) << x << " " << n;
      EXPECT_EQ(qemo::shift16_wrap(x, n), wrap) << x << " " << n;
    }
  }
}

TEST(QemoArithmetic, DivisionsIncludingZeroDivisorSaturate) {
  // a == b gives 32767, since 1.0 has no Q15 value.
  EXPECT_EQ(__s16divsss(nullptr, 5, 5), 32767);
  EXPECT_EQ(__s16divsss(nullptr, 1, 2), 16384);
  // -1 / 4 is -0.25, which is -8192 in Q15.
  EXPECT_EQ(__s16divsii(nullptr, -1, 4), -8192);
  // A zero divisor saturates toward the sign of the dividend; 0 / 0 takes the a == b result.
  EXPECT_EQ(__s16divsss(nullptr, 7, 0), 32767);
  EXPECT_EQ(__s16divsss(nullptr, -7, 0), -32768);
  EXPECT_EQ(__s16divsss(nullptr, 0, 0), 32767);  // a == b
  EXPECT_EQ(__s16divsxiii(nullptr, 9, 9, 0), INT32_MAX);
  EXPECT_EQ(__s16divsxiii(nullptr, 9, -9, 0), INT32_MIN);
  // Q31 results: 1 / 2 gives 2^30, and n = 16 moves 1 / 4 from 2^29 down to 2^13.
  EXPECT_EQ(__s16divsxiii(nullptr, 1, 2, 0), 1 << 30);
  EXPECT_EQ(__s16divsxiii(nullptr, 1, 4, 16), 1 << 13);
  EXPECT_EQ(__s16divsxiii(nullptr, 3, 0, 0), INT32_MAX);
  EXPECT_EQ(__s16divsxiii(nullptr, -3, 0, 0), INT32_MIN);
  EXPECT_EQ(__s16divfix2sl(nullptr, -3), -2);
}

TEST(QemoArithmetic, ShiftsSignAndRange) {
  struct Case {
    int32_t a;
    int n;
    // Expected results of the 16-bit saturating, 32-bit saturating and 16-bit arithmetic shifts.
    int32_t shls, shll, ashift;
  };
  const Case cases[] = {
      {1, 3, 8, 8, 8},
      {20000, 1, 32767, 40000, 32767},
      {-20000, 1, -32768, -40000, -32768},
      {1 << 20, 12, 32767, INT32_MAX, 32767},
      {-1024, -3, -128, -128, -128},
      {-5, -40, -1, -1, -1},  // right by 31 when -n >= 32
      {40000, 0, 32767, 40000, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(__s16shls(nullptr, c.a, c.n), c.shls) << c.a << " " << c.n;
    EXPECT_EQ(__s16shll(nullptr, c.a, c.n), c.shll) << c.a << " " << c.n;
    EXPECT_EQ(__s16ashiftsss(nullptr, c.a, c.n), c.ashift) << c.a << " " << c.n;
  }
  // 2^40 shifted right by 8 is 2^32, which saturates to INT32_MAX.
  EXPECT_EQ(__s16ashiftlll(nullptr, int64_t{1} << 40, -8), INT32_MAX);
  EXPECT_EQ(__s16ashiftlll(nullptr, -(int64_t{1} << 40), -20), -(1 << 20));
  // The negation of -32768 wraps back to -32768, and the 16-bit abs leaves it there; the wider abs
  // gives 32768.
  EXPECT_EQ(__s16negs(nullptr, -32768), -32768);
  EXPECT_EQ(__s16negs(nullptr, 5), -5);
  EXPECT_EQ(__s16absf(nullptr, -32768), -32768);
  EXPECT_EQ(__s16absfl(nullptr, -32768), 32768);
  EXPECT_EQ(__s16sats(nullptr, 99999), 32767);
  // 3.5 in Q16 rounds up to 4.
  EXPECT_EQ(__s16ltosrs(nullptr, (int64_t{3} << 16) + 0x8000), 4);
  EXPECT_EQ(__s16ltosrs(nullptr, int64_t{1} << 40), 32767);
  EXPECT_EQ(__s16maxll(nullptr, INT32_MIN, 3), 3);
  // The larger value 70000 is saturated to 32767.
  EXPECT_EQ(__s16maxfl(nullptr, 70000, 3), 32767);
}

// The modules' magnitude rules, a max(|re|, |im|) + b min(|re|, |im|), each
// within the band its coefficients allow: the ratio to the true magnitude
// runs from its value at 0 or 45 degrees to sqrt(a^2 + b^2) (a = 1: from 1 to
// sqrt(1 + b^2)), give or take the rounding of the two terms.
TEST(QemoArithmetic, MagnitudeRulesStayWithinTheirBands) {
  struct Case {
    const char* rule;
    double lo, hi;    // band of the ratio to the true magnitude
    int64_t (*mag)(int64_t re, int64_t im);
    // Wide rules get a wide top, so the grid below is scaled up to reach it.
    int64_t top;      // largest true magnitude inside the rule's range
  };
  const Case cases[] = {
      {"balanced", 0.9212, 0.9987, [](int64_t re, int64_t im) { return qemo::magnitude_balanced(re, im); },
       int64_t{1} << 45},
      {"rounded, 16 bits", 0.9474, 1.0256,
       [](int64_t re, int64_t im) { return int64_t{qemo::magnitude_rounded_wrap16(int32_t(re), int32_t(im))}; }, 31000},
      {"rounded, 32 bits", 0.9474, 1.0256,
       [](int64_t re, int64_t im) { return int64_t{qemo::magnitude_rounded_sat32(int32_t(re), int32_t(im))}; },
       INT32_MAX / 2},
      {"octagon", 0.9238, 1.0000,
       [](int64_t re, int64_t im) { return int64_t{qemo::magnitude_octagon_cap16(int32_t(re), int32_t(im))}; }, 32767},
      {"max plus min", 1.0, 1.0835,
       [](int64_t re, int64_t im) { return int64_t{qemo::magnitude_max_plus_min(int32_t(re), int32_t(im))}; }, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // For 2^45 the scale is 2^30, so the grid's +-32768 spans the whole range.
    const int64_t scale = c.top > 65536 ? c.top / 32768 : 1;
    for (int re = -32768; re < 32768; re += 331) {
      for (int im = -32768; im < 32768; im += 347) {
        const int64_t R = int64_t{re} * scale, I = int64_t{im} * scale;
        const double exact = std::hypot(double(R), double(I));
        // Grid points past the rule's top are skipped, so saturation is not counted as error.
        if (exact > double(c.top)) continue;
        const double m = double(c.mag(R, I));
        // The slack of 2 covers the rounding of the two terms.
        ASSERT_GE(m, c.lo * exact - 2) << R << " " << I;
        ASSERT_LE(m, c.hi * exact + 2) << R << " " << I;
      }
    }
  }
  // Where each rule leaves its range: the 16-bit form wraps, the octagon
  // holds at 32767, the beamformer's never gives 0 (it divides by it).
  EXPECT_EQ(qemo::magnitude_rounded_wrap16(-32768, -32768), -21629);
  EXPECT_EQ(qemo::magnitude_rounded_sat32(INT32_MIN, INT32_MIN), INT32_MAX);
  EXPECT_EQ(qemo::magnitude_octagon_cap16(-32768, 32767), 32767);
  EXPECT_EQ(qemo::magnitude_octagon_cap16(-32768, 0), 30271);
  EXPECT_EQ(qemo::magnitude_max_plus_min(0, 0), 1);
}

}  // namespace
