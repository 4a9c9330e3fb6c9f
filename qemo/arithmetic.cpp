// Exported saturating/wrapping primitives, normalisation counts and shifts.
// Each is a thin wrapper over the inline vocabulary of fixed_point.h.
#include <cantorix/qemoug_arith.h>

#include "fixed_point.h"

using namespace qemo;

namespace {

// Sign-extended 16-bit result in an int32.
int32_t s16(int64_t x) { return sat16(x); }

// a / b truncated toward zero for the Q15 divisions; a zero divisor
// saturates by the sign of the dividend instead of trapping.
int64_t div_trunc_sat(int64_t num, int64_t den, int64_t lo, int64_t hi) {
  // Zero over zero gives 0, not a bound.
  if (den == 0) return num > 0 ? hi : (num < 0 ? lo : 0);
  return num / den;
}

}  // namespace

extern "C" {

// Every primitive that takes a leading const char* ignores it; __s16divsii only passes it on.
int __s16norms(const char*, int32_t x) { return norm16_loop(x); }
int __s16norms_fast(int32_t x) { return norm16(x); }
// Zero, -32768 and anything beyond the 16-bit range give 0; any other value gets the count of its
// magnitude, so the caller's sign does not change the result.
int __s16norms_fast1(int32_t x) {
  if (x == 0 || x <= kMin16 || x > kMax16) return 0;
  return norm16_nibble(static_cast<uint32_t>(abs32(x)));
}
int __s16norms_opt(const char*, int32_t x) {
  if (x == 0 || x <= kMin16 || x > kMax16) return 0;
  // Negated in 16 bits first; -32768 was excluded above.
  const int16_t v = x < 0 ? wrap16(-static_cast<int64_t>(x)) : static_cast<int16_t>(x);
  // For every accepted input this gives the same count as __s16norms_fast1.
  return norm16_nibble(static_cast<uint32_t>(v));
}
int __s16norml(const char*, int32_t x) { return norm32_loop(x); }
int __s16norml_fast(int32_t x) { return norm32(x); }
int __s16norml_fast1(int32_t x) {
  // INT32_MIN is excluded because its negation does not fit in 32 bits.
  if (x == 0 || x == INT32_MIN) return 0;
  return norm32_nibble(static_cast<uint32_t>(x < 0 ? -x : x));
}
int __s32norms(const char*, int32_t x) { return norm32_loop(x); }
// This is the 32-bit count, not a 16-bit one.
int __s32norms_opt(const char*, int32_t x) { return __s16norml_fast1(x); }

// The operands are added or subtracted in 64 bits first. The fff forms then saturate to 16 bits,
// the t forms wrap, and LLL saturates to 32 bits. For example, 30000 + 10000 gives 32767 here but
// -25536 from __s16addtfff.
int32_t __s16addfff(const char*, int32_t a, int32_t b) { return s16(int64_t{a} + b); }
int32_t __s16addtfff(const char*, int32_t a, int32_t b) { return wrap16(int64_t{a} + b); }
int32_t __s16addLLL(const char*, int32_t a, int32_t b) { return sat32(int64_t{a} + b); }
int32_t __s16subfff(const char*, int32_t a, int32_t b) { return s16(int64_t{a} - b); }
int32_t __s16subtfff(const char*, int32_t a, int32_t b) { return wrap16(int64_t{a} - b); }
int32_t __s16subLLL(const char*, int32_t a, int32_t b) { return sat32(int64_t{a} - b); }
int32_t __s16multiii(const char*, int32_t a, int32_t b) { return wrap16(int64_t{a} * b); }
int32_t __s16multlll(const char*, int32_t a, int32_t b) { return wrap32(int64_t{a} * b); }
// The Q15 product is truncated, then wrapped. For example, -32768 x -32768 >> 15 = 32768, which
// wraps to -32768.
int32_t __s16multfff(const char*, int32_t a, int32_t b) { return wrap16((int64_t{a} * b) >> 15); }
int32_t __s16mulrfff(const char*, int32_t a, int32_t b) { return mul_q15_round(a, b); }

int32_t __s16multsxfff(const char*, int32_t a, int32_t b, int n) {
  // At n = 15 this is a plain saturating Q15 product.
  return s16(shift64(int64_t{a} * b, n - 15));
}
int32_t __s16multsxlll(const char*, int32_t a, int32_t b, int n) {
  return sat32(shift64(int64_t{a} * b, n - 31));
}
int32_t __s16mulrsLLL(const char*, int32_t a, int32_t b, int n) {
  int64_t p = int64_t{a} * b;
  // This adds half of 2^n before the shift, so it rounds. For example, n = 2 and p = 6 give (6 +
  // 2) >> 2 = 2. No rounding is added for n outside 1..62.
  if (n > 0 && n < 63) p += int64_t{1} << (n - 1);
  return static_cast<int16_t>(static_cast<uint16_t>(sat32(shr64(p, n))));
}
// Doubling gives a Q31 result from Q15 operands. For example, -32768 x -32768 x 2 = 2^31, which
// saturates to kMax32.
int32_t __s16multass(const char*, int32_t a, int32_t b) { return sat32(2 * int64_t{a} * b); }
int32_t __s16multlsl(const char*, int32_t a_q31, int32_t b_q15) { return mul32x16_q15(a_q31, b_q15); }
int32_t __s16divsss(const char*, int32_t a, int32_t b) {
  // Equal operands, including 0 / 0, return kMax16 directly; a x 32768 / a would wrap to -32768.
  // Otherwise, for example, 1 / 4 gives 8192.
  if (a == b) return kMax16;
  return wrap16(div_trunc_sat(int64_t{a} * 32768, b, kMin16, kMax16));
}
int32_t __s16divsii(const char* name, int32_t a, int32_t b) { return __s16divsss(name, a, b); }
int32_t __s16divsxiii(const char*, int32_t a, int32_t b, int n) {
  // a == b is tested first, so 0 / 0 returns kMax32.
  if (a == b) return static_cast<int32_t>(kMax32);
  if (int64_t{b} == -int64_t{a}) return static_cast<int32_t>(kMin32);
  const int64_t num = shift64(a, 31 - n);
  return sat32(div_trunc_sat(num, b, kMin32, kMax32));
}
int64_t __s16divfix2sl(const char*, int64_t a) { return a >> 1; }

int32_t __s16shls(const char*, int32_t a, int n) { return s16(shift64(a, n)); }
int32_t __s16shll(const char*, int32_t a, int n) { return sat32(shift64(a, n)); }
int32_t __s16ashiftsss(const char*, int32_t a, int n) {
  if (n > 0) return s16(shl64_sat(a, n));
  // A right shift is capped at 31, which leaves 0 or -1.
  return s16(a >> (-n >= 32 ? 31 : -n));
}
int32_t __s16ashiftlll(const char*, int64_t a, int n) { return sat32(shift64(a, n)); }
// -32768 maps to itself, both here and in __s16absf.
int32_t __s16negs(const char*, int32_t a) { return wrap16(-int64_t{a}); }
int32_t __s16absf(const char*, int32_t a) { return wrap16(a < 0 ? -int64_t{a} : a); }
int32_t __s16absfl(const char*, int32_t a) { return wrap32(a < 0 ? -int64_t{a} : a); }
int32_t __s16sats(const char*, int32_t a) { return s16(a); }
int32_t __s16ltosrs(const char*, int64_t x) {
  // Values this close to INT64_MAX take INT64_MAX >> 16 instead of going through round_q16. Either
  // result is then saturated to 16 bits.
  return s16(x > INT64_MAX - 0x8000 ? (INT64_MAX >> 16) : round_q16(x));
}
int32_t __s16maxll(const char*, int32_t a, int32_t b) { return a > b ? a : b; }
int32_t __s16minll(const char*, int32_t a, int32_t b) { return a < b ? a : b; }
// The f forms saturate the chosen value to 16 bits, while the ll forms return it unchanged.
int32_t __s16maxfl(const char*, int32_t a, int32_t b) { return s16(a > b ? a : b); }
int32_t __s16maxff(const char*, int32_t a, int32_t b) { return s16(a > b ? a : b); }
int32_t __s16minfl(const char*, int32_t a, int32_t b) { return s16(a < b ? a : b); }
int32_t __s16minff(const char*, int32_t a, int32_t b) { return s16(a < b ? a : b); }
// These check hooks do nothing.
void __s16chkacc(const char*, int64_t) {}
void __s16chkl(const char*, int32_t) {}
void __s16chks(const char*, int32_t) {}

}  // extern "C"

#if QEMO_CHECKED_ARITHMETIC
#include <atomic>

namespace qemo {
namespace {
// There is one counter per Primitive, indexed by its enum value. The counts are independent
// tallies, so relaxed ordering suffices.
std::atomic<int64_t> counts[static_cast<int>(Primitive::kCount)];
}  // namespace

void count_saturation(Primitive p) { counts[static_cast<int>(p)].fetch_add(1, std::memory_order_relaxed); }
int64_t saturation_count(Primitive p) { return counts[static_cast<int>(p)].load(std::memory_order_relaxed); }
void reset_saturation_counts() {
  for (auto& c : counts) c.store(0, std::memory_order_relaxed);
}
const char* primitive_name(Primitive p) {
  // The names are indexed by enum value, so this list must keep Primitive's order.
  static const char* const kNames[] = {"sat16", "sat32", "mul_q15_round", "cmul_q15_round_each", "clamp_to",
                                       "apply_q11", "cap16", "cap_unit_q15"};
  return kNames[static_cast<int>(p)];
}

}  // namespace qemo
#endif
