// Arithmetic the post-processor needs beyond fixed_point.h: its own magnitude
// rule and complex products on 32-bit statistics.
#ifndef CANTORIX_QEMO_ADM_ARITH_H
#define CANTORIX_QEMO_ADM_ARITH_H

#include <cstdint>

#include "adm.h"
#include "fixed_point.h"

namespace qemo::adm {

// |z| ~ 0.924 max(|re|, |im|) + 0.379 min(|re|, |im|): within about 4 % of
// the true magnitude at every phase (the two coefficients balance the error
// at 0 and 45 degrees).
constexpr int64_t magnitude(int64_t re, int64_t im) {
  const int64_t a = re < 0 ? -re : re, b = im < 0 ? -im : im;
  const int64_t hi = a > b ? a : b, lo = a > b ? b : a;
  return ((hi * 60554) >> 16) + ((lo * 12413) >> 15);
}
constexpr int32_t magnitude(cplx16 z) { return static_cast<int32_t>(magnitude(z.re, z.im)); }

// a x conj(b), Q15 products rounded once per part.
constexpr cx32 mul_conj_q15(cplx16 a, cplx16 b) {
  return {static_cast<int32_t>((int64_t{a.re} * b.re + int64_t{a.im} * b.im + 0x4000) >> 15),
          static_cast<int32_t>((int64_t{a.im} * b.re - int64_t{a.re} * b.im + 0x4000) >> 15)};
}

// Imaginary part of a x p (p a Q15 phasor), in a's scale.
constexpr int64_t im_mul(cx32 a, cplx16 p) { return (int64_t{a.re} * p.im + int64_t{a.im} * p.re) >> 15; }

// W x z with W in Q15 (32-bit parts): the product in z's scale, 64-bit.
constexpr int64_t mul_w_re(cx32 w, cplx16 z) { return (int64_t{w.re} * z.re - int64_t{w.im} * z.im + 0x4000) >> 15; }
constexpr int64_t mul_w_im(cx32 w, cplx16 z) { return (int64_t{w.re} * z.im + int64_t{w.im} * z.re + 0x4000) >> 15; }

// (a x p) with p a Q15 phasor, rounded, each part kept to 16 bits.
constexpr cplx16 mul_phasor(cplx16 a, cplx16 p) {
  return {sat16((int64_t{a.re} * p.re - int64_t{a.im} * p.im + 0x4000) >> 15),
          sat16((int64_t{a.re} * p.im + int64_t{a.im} * p.re + 0x4000) >> 15)};
}

// x x g >> 15 on both parts of a bin, saturated.
inline void scale_bin(int16_t* s, int j, int64_t g_q15, int shift = 15) {
  s[2 * j] = sat16((s[2 * j] * g_q15) >> shift);
  s[2 * j + 1] = sat16((s[2 * j + 1] * g_q15) >> shift);
}

// s x a + (32767 - s) x b, rounded (one step of exponential smoothing).
constexpr int32_t smooth(int32_t s_q15, int64_t value, int64_t old) {
  return sat32((s_q15 * value + (32767 - s_q15) * old + 0x4000) >> 15);
}

// W = cross / power in Q15 (32-bit parts, saturating). A power of 2 or less
// stands for 32767 x 2^14, so W stays finite (and near zero).
constexpr cx32 weight_of(cx32 cross, int32_t power) {
  const int64_t p = power <= 2 ? (int64_t{32767} << 14) : power;
  return {sat32((int64_t{cross.re} << 15) / p), sat32((int64_t{cross.im} << 15) / p)};
}

}  // namespace qemo::adm

#endif  // CANTORIX_QEMO_ADM_ARITH_H
