// Millibel conversions and the polynomial square root of the noise
// suppressor, on the engine's fixed-point logarithm and exponential.
#include "ns2_math.h"

#include <cantorix/qemoug_arith.h>

#include <algorithm>

#include "fixed_point.h"
#include "ns2_arith.h"

using namespace qemo;

namespace {

constexpr int32_t kMbPerQ10 = 19265;    // 602 mB per octave, Q15 of 1/1024 octave
constexpr int32_t kQ10PerMb = 22964;    // 1024/602 - 1, Q15
constexpr int32_t kMaxDifference = 7500;  // beyond it the smaller term is lost
constexpr int32_t kSqrtOverflow = 0x1FFFFFFF;

int32_t clamp_mb(int32_t m) { return std::clamp(m, kMbFloor, 0); }

}  // namespace

extern "C" {

int16_t lin2mb(int32_t x) {
  int32_t m = x < 0 ? (x == INT32_MIN ? INT32_MAX : -x) : x;
  m = cap16(m);
  const int32_t mb = mul_q15_round32(__s16log2f_fast(m), kMbPerQ10);
  return static_cast<int16_t>(std::clamp(mb, kMbFloor, 0));
}

int16_t mb2lin(int32_t mb) {
  const int32_t m = clamp_mb(mb);
  return static_cast<int16_t>(__s16exp2f_fast(m + mul_q15_round32(m, kQ10PerMb)));
}

int16_t mb_add(int32_t a, int32_t b) {
  a = clamp_mb(a);
  b = clamp_mb(b);
  const int32_t top = std::max(a, b);
  const int32_t diff = abs32(a - b);
  if (diff > kMaxDifference) return static_cast<int16_t>(top);
  if (diff == 0) return static_cast<int16_t>(top + 602);
  // log2(1 + 2^-x) as a fifth-order polynomial in the difference.
  const int32_t d = 4 * diff;
  const int32_t p2 = wrap16((d * d) >> 15);
  const int32_t p3 = wrap16((d * p2) >> 15);
  const int32_t p4 = wrap16((d * p3) >> 15);
  const int32_t p5 = wrap16((d * p4) >> 15);
  const int32_t s = top + 604 + ((-4189 * d) >> 15) + ((11914 * p2) >> 15) + ((-16954 * p3) >> 15) +
                    ((745 * p4) >> 11) + ((-3290 * p5) >> 15);
  return static_cast<int16_t>(std::min(top + 602, std::max(top, s)));
}

int16_t ns_sqrt(int32_t x) {
  if (x <= 0) return 0;
  if (x >= kMax16) return kMax16;
  int k = 0;
  while (x <= 16382 && k < 46) {
    x *= 2;
    ++k;
  }
  const int32_t c = x;
  const int32_t d = mul_q15_round32(c, c);
  const int32_t e = mul_q15_round32(c, d);
  const int32_t f = mul_q15_round32(c, e);
  const int32_t g = mul_q15_round32(c, f);
  int64_t s = int64_t{1825} * g + int64_t{18075} * e + int64_t{23821} * c - int64_t{8749} * f -
              int64_t{21992} * d + 111500664;
  s = s > kSqrtOverflow ? kMax16 : (s >> 14);
  if (k & 1) s = mul_q15_round32(static_cast<int32_t>(s), 23169);
  return static_cast<int16_t>(s >> (k >> 1));
}

int16_t ns_sqrt_lfix(int32_t x) {
  if (x <= 0) return 0;
  if (x == INT32_MAX) return kMax16;
  int k = 0;
  while (x < 0x3FFFFFFF) {
    x *= 2;
    ++k;
  }
  // The high half is a Q15 value; every doubling halves the root by sqrt 2.
  int32_t s = ns_sqrt(x >> 16);
  if (k & 1) s = mul_q15_round32(s, 23169);
  return static_cast<int16_t>(s >> (k >> 1));
}

int16_t ns_max(const int16_t* values, int32_t n) {
  int16_t m = kMin16;
  for (int32_t i = 0; i < n; ++i) m = std::max(m, values[i]);
  return m;
}

int32_t ns_sum(const int16_t* values, int32_t n) {
  int32_t s = 0;
  for (int32_t i = 0; i < n; ++i) s += values[i];
  return s;
}

}  // extern "C"
