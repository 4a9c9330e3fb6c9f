// efloat: a 32-bit software float, exponent in the high half, a normalised
// 16-bit mantissa in the low half. Used where a quantity spans more range
// than 32 bits of fixed point carry (the echo canceller's step normalisation).
//
// Equivalent float: value = m * 2^e (m read as a 16-bit integer); integer
// conversions use m * 2^(16 + e).
#include <cantorix/qemoug_arith.h>

#include "fixed_point.h"

using namespace qemo;

namespace {

// Mantissa shifted right by a count taken from exponent differences, which
// may be anywhere in the 17-bit range.
int32_t shr_any(int32_t m, int32_t k) { return k >= 31 ? (m < 0 ? -1 : 0) : (m >> k); }

qemoug_efloat add_or_sub(qemoug_efloat a, qemoug_efloat b, bool subtract) {
  const EfloatParts pa = efloat_split(a), pb = efloat_split(b);
  const int32_t e_max = pa.e > pb.e ? pa.e : pb.e;
  // The larger-exponent operand loses one bit of headroom, the other is
  // aligned to it; the sum then fits 16 bits.
  const bool a_leads = pa.e >= pb.e;
  const int32_t ma = a_leads ? pa.m >> 1 : shr_any(pa.m, e_max - pa.e + 1);
  const int32_t mb = a_leads ? shr_any(pb.m, e_max - pb.e + 1) : pb.m >> 1;
  const int32_t sum = subtract ? ma - mb : ma + mb;
  const int k = norm16(sum);
  return efloat_join(wrap16(int64_t{sum} << k), e_max - k + 1);
}

}  // namespace

extern "C" {

qemoug_efloat __long2efloat(const char*, int32_t a) {
  const int k = norm32(a);
  const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(a) << k) >> 16;
  return efloat_join(m, -k);
}

qemoug_efloat __short2efloat(const char*, int32_t x) {
  const int k = norm16(x);
  return efloat_join(wrap16(int64_t{x} << k), -k);
}

int32_t __efloat2long(const char*, qemoug_efloat a) {
  const EfloatParts p = efloat_split(a);
  return sat32(shift64(int64_t{p.m} << 16, p.e));
}

int32_t __efloat2short(const char*, qemoug_efloat a) {
  const EfloatParts p = efloat_split(a);
  return sat16(shift64(p.m, p.e));
}

qemoug_efloat __add_efloat(const char*, qemoug_efloat a, qemoug_efloat b) {
  return add_or_sub(a, b, false);
}

qemoug_efloat __sub_efloat(const char*, qemoug_efloat a, qemoug_efloat b) {
  return add_or_sub(a, b, true);
}

qemoug_efloat __mul_efloat(const char*, qemoug_efloat a, qemoug_efloat b) {
  const EfloatParts pa = efloat_split(a), pb = efloat_split(b);
  const int32_t p = wrap16((int64_t{pa.m} * pb.m * 2) >> 16);
  if (abs32(p) & 0x4000) return efloat_join(p, pa.e + pb.e);
  return efloat_join(wrap16(2 * int64_t{p}), pa.e + pb.e - 1);
}

qemoug_efloat __div_efloat(const char*, qemoug_efloat a, qemoug_efloat b) {
  const EfloatParts pa = efloat_split(a), pb = efloat_split(b);
  if (pb.m == 0) {
    // Division by zero saturates to the largest magnitude of the sign.
    if (pa.m == 0) return 0;
    return efloat_join(pa.m > 0 ? kMax16 : -kMax16, kMax16);
  }
  int32_t q = sat16((int64_t{pa.m >> 1} << 15) / pb.m);
  int32_t e = pa.e - pb.e + 1;
  if (!(abs32(q) & 0x4000)) {
    q = wrap16(2 * int64_t{q});
    e -= 1;
  }
  return efloat_join(q, e);
}

qemoug_efloat __minus_efloat(qemoug_efloat a) {
  const EfloatParts p = efloat_split(a);
  return efloat_join(wrap16(-int64_t{p.m}), p.e);
}

qemoug_efloat __mul_fix_efloat(const char*, int32_t x_q15, qemoug_efloat b) {
  const EfloatParts pb = efloat_split(b);
  const int32_t p = sat32(int64_t{x_q15} * pb.m * 2);
  const int k = norm32(p);
  return efloat_join(static_cast<int32_t>(static_cast<uint32_t>(p) << k) >> 16, pb.e - k);
}

int32_t __mul_fix_efloat_fix(const char*, int32_t x_q15, qemoug_efloat b) {
  const EfloatParts pb = efloat_split(b);
  if (x_q15 == 0 || pb.m == 0) return 0;
  const int32_t p = sat32(int64_t{x_q15} * pb.m * 2);
  if (norm32(p) < pb.e) return p > 0 ? kMax16 : kMin16;
  return wrap16(shift64(p, pb.e - 16));
}

int32_t __mul_fix_efloat_lfix(const char*, int32_t x_q15, qemoug_efloat b) {
  const EfloatParts pb = efloat_split(b);
  return sat32(shift64(int64_t{x_q15} * pb.m * 2, pb.e));
}

}  // extern "C"
