// The software float against double arithmetic.
#include <cantorix/qemoug_arith.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "reference_table.h"

namespace {

// Mantissa in the low 16 bits and exponent in the high 16, both signed; value = m * 2^e, so m
// 0x4000 with e -14 is 1.0.
int16_t mantissa(qemoug_efloat f) { return static_cast<int16_t>(f & 0xFFFF); }
int16_t exponent(qemoug_efloat f) { return static_cast<int16_t>(f >> 16); }
double value(qemoug_efloat f) { return mantissa(f) * std::ldexp(1.0, exponent(f)); }

TEST(QemoEfloat, ConversionsOfTheDefiningExamples) {
  const qemoug_efloat one = __short2efloat(nullptr, 1);
  EXPECT_EQ(mantissa(one), 0x4000);
  EXPECT_EQ(exponent(one), -14);
  EXPECT_EQ(__efloat2short(nullptr, one), 1);
  // 3 << 20 has only two significant bits, so it round-trips exactly.
  const qemoug_efloat big = __long2efloat(nullptr, 3 << 20);
  EXPECT_EQ(__efloat2long(nullptr, big), 3 << 20);
  EXPECT_EQ(mantissa(__long2efloat(nullptr, 0)), 0);
  EXPECT_EQ(__efloat2short(nullptr, __short2efloat(nullptr, -300)), -300);
  // Left shifts saturate instead of wrapping.
  const qemoug_efloat huge = static_cast<qemoug_efloat>((20u << 16) | 0x4000u);
  EXPECT_EQ(__efloat2long(nullptr, huge), INT32_MAX);
  EXPECT_EQ(__efloat2short(nullptr, huge), 32767);
}

TEST(QemoEfloat, ArithmeticTracksDouble) {
  uint32_t lcg = 777;  // fixed seed
  auto next = [&] {
    lcg = lcg * 1664525u + 1013904223u;
    // Shifts of 0 to 23 places vary the operand magnitudes.
    return static_cast<int32_t>(lcg) >> (lcg % 24);
  };
  for (int i = 0; i < 20000; ++i) {
    const int32_t x = next(), y = next();
    // Zero operands are skipped.
    if (x == 0 || y == 0) continue;
    const qemoug_efloat a = __long2efloat(nullptr, x), b = __long2efloat(nullptr, y);
    const double va = value(a), vb = value(b);
    // The sum and difference bounds are relative to the larger operand, because cancellation can
    // make the result itself small.
    const double scale = std::max(std::abs(va), std::abs(vb));
    ASSERT_NEAR(value(__add_efloat(nullptr, a, b)), va + vb, scale * 3e-4);
    ASSERT_NEAR(value(__sub_efloat(nullptr, a, b)), va - vb, scale * 3e-4);
    // In the 16-bit reading (value = m * 2^e) a product carries a factor
    // 2^-15 and a quotient 2^15: the mantissas are Q15 fractions.
    const double rel = 2.0 / 16384;  // two mantissa steps
    ASSERT_NEAR(value(__mul_efloat(nullptr, a, b)), va * vb / 32768.0, std::abs(va * vb / 32768.0) * rel);
    ASSERT_NEAR(value(__div_efloat(nullptr, a, b)), va / vb * 32768.0, std::abs(va / vb * 32768.0) * 2 * rel);
    const int32_t q = static_cast<int16_t>(next());
    // The 1e-30 keeps the bound above zero when q is 0.
    ASSERT_NEAR(value(__mul_fix_efloat(nullptr, q, b)), q * vb / 32768.0, std::abs(q * vb / 32768.0) * rel + 1e-30);
  }
  EXPECT_EQ(value(__minus_efloat(__short2efloat(nullptr, 5))), -value(__short2efloat(nullptr, 5)));
  // Division by a zero mantissa saturates.
  const qemoug_efloat q = __div_efloat(nullptr, __short2efloat(nullptr, 5), 0);
  EXPECT_EQ(mantissa(q), 32767);
  EXPECT_EQ(__efloat2long(nullptr, q), INT32_MAX);
  // A zero dividend over a zero divisor gives 0, not saturation.
  EXPECT_EQ(__div_efloat(nullptr, 0, 0), 0);
}

TEST(QemoEfloat, FixedTimesEfloatToFixed) {
  const qemoug_efloat half = __short2efloat(nullptr, 16384);  // m 0x4000, e 0
  // 1000 * 16384 / 32768 = 500.
  EXPECT_EQ(__mul_fix_efloat_fix(nullptr, 1000, half), 500);
  EXPECT_EQ(__mul_fix_efloat_fix(nullptr, 0, half), 0);
  const qemoug_efloat big = static_cast<qemoug_efloat>((20u << 16) | 0x4000u);
  // 1000 * 2^14 * 2^20 overflows 16 bits and saturates by sign.
  EXPECT_EQ(__mul_fix_efloat_fix(nullptr, 1000, big), 32767);
  EXPECT_EQ(__mul_fix_efloat_fix(nullptr, -1000, big), -32768);
  // The long form keeps the doubled product: 1000 * 16384 * 2 = 32768000 at exponent 0.
  EXPECT_EQ(__mul_fix_efloat_lfix(nullptr, 1000, half), 1000 * 0x4000 * 2);
  // With exponent -14 it becomes 32768000 >> 14 = 2000.
  EXPECT_EQ(__mul_fix_efloat_lfix(nullptr, 1000, __short2efloat(nullptr, 1)), (1000 * 0x4000 * 2) >> 14);
}

// Bit-exact against an independent model of the definitions: the tolerance
// checks above would not see a wrong shift by one in a normalisation.
TEST(QemoEfloat, EveryOperationEqualsItsDefinition) {
  // Each row holds the inputs x, y, q and s, then the expected bit patterns of the conversions and
  // operations in the order checked below.
  const auto rows = qemo_test::ReferenceTable("efloat");
  ASSERT_EQ(rows.size(), 20000u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 16u);
    const int32_t x = static_cast<int32_t>(r[0]), y = static_cast<int32_t>(r[1]);
    const int32_t q = static_cast<int32_t>(r[2]), s = static_cast<int32_t>(r[3]);
    const qemoug_efloat a = __long2efloat(nullptr, x), b = __long2efloat(nullptr, y);
    ASSERT_EQ(a, r[4]) << x;
    ASSERT_EQ(b, r[5]) << y;
    ASSERT_EQ(__short2efloat(nullptr, s), r[6]) << s;
    ASSERT_EQ(__efloat2long(nullptr, a), r[7]) << x;
    ASSERT_EQ(__efloat2short(nullptr, a), r[8]) << x;
    ASSERT_EQ(__add_efloat(nullptr, a, b), r[9]) << x << " " << y;
    ASSERT_EQ(__sub_efloat(nullptr, a, b), r[10]) << x << " " << y;
    ASSERT_EQ(__mul_efloat(nullptr, a, b), r[11]) << x << " " << y;
    // A zero-mantissa divisor is skipped; ArithmeticTracksDouble checks division by zero.
    if (mantissa(b) != 0) {
      ASSERT_EQ(__div_efloat(nullptr, a, b), r[12]) << x << " " << y;
    }
    ASSERT_EQ(__mul_fix_efloat(nullptr, q, b), r[13]) << q << " " << y;
    ASSERT_EQ(__mul_fix_efloat_fix(nullptr, q, b), r[14]) << q << " " << y;
    ASSERT_EQ(__mul_fix_efloat_lfix(nullptr, q, b), r[15]) << q << " " << y;
  }
}

}  // namespace
