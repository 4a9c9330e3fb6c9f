// Logarithms and exponentials against libm, plus the defining examples.
#include <cantorix/qemoug_arith.h>
#include <gtest/gtest.h>

#include <cmath>

#include "reference_table.h"

namespace {

TEST(QemoLogExp, LinearMantissaPairExamplesAndInverse) {
  // The input is Q15 and the result is Q10. The value 1 is 2^-15, giving -15 * 1024 = -15360, and
  // 16384 is 0.5, giving -1024.
  EXPECT_EQ(__s16log2(nullptr, 1), -15360);
  EXPECT_EQ(__s16log2(nullptr, 32767), -1);
  EXPECT_EQ(__s16log2(nullptr, 0), -15360);  // clamped to 1
  EXPECT_EQ(__s16log2(nullptr, 16384), -1024);
  EXPECT_EQ(__s16exp2(nullptr, -15360), 0);
  EXPECT_EQ(__s16exp2(nullptr, -15359), 1);
  // An exponent of 0 would be 32768, which saturates to 32767.
  EXPECT_EQ(__s16exp2(nullptr, 0), 32767);
  EXPECT_EQ(__s16exp2(nullptr, -1024), 16384);
  EXPECT_EQ(__s16log2_fast(32767), -1);
  EXPECT_EQ(__s16log2_fast(1), -15360);
  for (int32_t x = 2; x <= 32766; ++x) {
    ASSERT_EQ(__s16log2_fast(x), __s16log2(nullptr, x));
    // Linear interpolation in both directions: the exponential of the log
    // lands within one mantissa step (16 units of the normalised value).
    const int32_t back = __s16exp2(nullptr, __s16log2(nullptr, x));
    // The allowed error grows with x: x = 20000 allows 20 units, x = 500 allows 1.
    ASSERT_LE(std::abs(back - x), std::max(1, x / 1024 + 1)) << x;
  }
  // The fast exponential must match the reference form over the whole Q10 range from -15360 to 0.
  for (int32_t a = -15360; a <= 0; ++a) ASSERT_EQ(__s16exp2_fast(a), __s16exp2(nullptr, a));
}

TEST(QemoLogExp, PolynomialFormsTrackLibm) {
  double worst_p = 0, worst_f = 0;
  for (int32_t x = 1; x <= 32767; ++x) {
    const double ref = 1024.0 * std::log2(x / 32768.0);
    worst_p = std::max(worst_p, std::abs(__s16log2p_fast(x) - ref));
    worst_f = std::max(worst_f, std::abs(__s16log2f_fast(x) - ref));
  }
  EXPECT_LT(worst_p, 2.0);  // a Q10 step or two
  EXPECT_LT(worst_f, 4.0);
  // Non-positive arguments to both polynomial logs return -32768.
  EXPECT_EQ(__s16log2p_fast(0), -32768);
  EXPECT_EQ(__s16log2f_fast(-5), -32768);

  double worst_e5 = 0, worst_e3 = 0;
  for (int32_t a = -15360; a < 0; ++a) {
    const double ref = 32768.0 * std::exp2(a / 1024.0);
    // For outputs above 1024 the error is measured in units of ref / 1024, so ref = 16384 is
    // divided by 16. Below that the error counts absolutely.
    const double tol_scale = std::max(1.0, ref / 32768.0 * 32.0);
    worst_e5 = std::max(worst_e5, std::abs(__s16exp2p_fast(a) - ref) / tol_scale);
    worst_e3 = std::max(worst_e3, std::abs(__s16exp2f_fast(a) - ref) / tol_scale);
  }
  EXPECT_LT(worst_e5, 1.5);
  EXPECT_LT(worst_e3, 3.0);
  EXPECT_EQ(__s16exp2p_fast(0), 32767);
  // -15361 lies one step below the range and yields 0.
  EXPECT_EQ(__s16exp2p_fast(-15361), 0);
}

TEST(QemoLogExp, LongFormsAreInverse) {
  // The long forms are Q10 relative to 2^29: 2^30 gives (30 - 29) * 1024 = 1024. A negative
  // argument is taken by magnitude, and exp2l(2048), which is 2^31, saturates to INT32_MAX.
  EXPECT_EQ(__s16log2l_fast(1 << 30), 1024);
  EXPECT_EQ(__s16exp2l_fast(1024), 1 << 30);
  EXPECT_EQ(__s16log2l_fast(0), -32768);
  EXPECT_EQ(__s16log2l_fast(-(1 << 30)), 1024);
  EXPECT_EQ(__s16exp2l_fast(2048), INT32_MAX);
  EXPECT_EQ(__s16exp2l_fast(-32768), 0);
  // x grows by about half each step, so few points cover every octave up to INT32_MAX.
  for (int64_t x = 1; x < INT32_MAX; x = x * 3 / 2 + 1) {
    const double ref = 1024.0 * (std::log2(static_cast<double>(x)) - 29.0);
    ASSERT_NEAR(__s16log2l_fast(static_cast<int32_t>(x)), ref, 2.0) << x;
  }
  // This sweeps outputs from 2^0 to just under 2^31. The tolerance is 2 units or 0.2 percent of
  // the value, whichever is larger.
  for (int32_t a = -29 * 1024; a < 2048; a += 37) {
    const double ref = std::exp2(a / 1024.0 + 29.0);
    ASSERT_NEAR(__s16exp2l_fast(a), ref, std::max(2.0, ref * 2e-3)) << a;
  }
}

// Bit-exact against an independent model of the definitions (Python's exact
// integers), over every 16-bit argument: the libm comparisons above would
// let a one-step rounding slip in a polynomial term pass.
TEST(QemoLogExp, EveryFormEqualsItsDefinitionOverAllSixteenBitArguments) {
  const auto logs = qemo_test::ReferenceTable("log");
  ASSERT_EQ(logs.size(), 65536u);
  for (const auto& r : logs) {
    // Each log row holds the argument and five expected results.
    ASSERT_EQ(r.size(), 6u);
    const int32_t x = static_cast<int32_t>(r[0]);
    // The argument's low 16 bits fill both halves, so x = 1 becomes 0x00010001. This drives the
    // long log with 32-bit inputs built from every 16-bit pattern.
    const int32_t wide = static_cast<int32_t>((static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(x) & 0xFFFF));
    ASSERT_EQ(__s16log2(nullptr, x), r[1]) << x;
    ASSERT_EQ(__s16log2p_fast(x), r[2]) << x;
    ASSERT_EQ(__s16log2f_fast(x), r[3]) << x;
    ASSERT_EQ(__s16log2l_fast(x), r[4]) << x;
    ASSERT_EQ(__s16log2l_fast(wide), r[5]) << wide;
  }
  const auto exps = qemo_test::ReferenceTable("exp");
  ASSERT_EQ(exps.size(), 65536u);
  for (const auto& r : exps) {
    // Each exp row holds the argument and four expected results.
    ASSERT_EQ(r.size(), 5u);
    const int32_t a = static_cast<int32_t>(r[0]);
    ASSERT_EQ(__s16exp2(nullptr, a), r[1]) << a;
    ASSERT_EQ(__s16exp2p_fast(a), r[2]) << a;
    ASSERT_EQ(__s16exp2f_fast(a), r[3]) << a;
    ASSERT_EQ(__s16exp2l_fast(a), r[4]) << a;
  }
}

}  // namespace
