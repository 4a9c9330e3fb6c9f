// Arithmetic the post-processor needs beyond fixed_point.h: its magnitude
// rule and complex products on 32-bit statistics, in the engine's vocabulary.
#ifndef CANTORIX_QEMO_ADM_ARITH_H
#define CANTORIX_QEMO_ADM_ARITH_H

#include <cstdint>

#include "adm.h"
#include "fixed_point.h"

namespace qemo::adm {

// The post-processor's magnitude rule (fixed_point.h), on a bin.
constexpr int64_t magnitude(int64_t re, int64_t im) { return magnitude_balanced(re, im); }
constexpr int32_t magnitude(cplx16 z) { return static_cast<int32_t>(magnitude_balanced(z.re, z.im)); }

// a x conj(b), Q15 products rounded once per part.
constexpr cplx32 mul_conj_q15(cplx16 a, cplx16 b) {
  return cmul_q15_round_sum({a.re, a.im}, {b.re, -int32_t{b.im}});
}

// Imaginary part of a x p (p a Q15 phasor), in a's scale.
constexpr int64_t im_mul(cplx32 a, cplx16 p) { return (int64_t{a.re} * p.im + int64_t{a.im} * p.re) >> 15; }

// W x z with W in Q15 (32-bit parts): the product in z's scale, 64-bit.
constexpr int64_t mul_w_re(cplx32 w, cplx16 z) { return mac_q15_round_wide(w.re, z.re, -int64_t{w.im}, z.im); }
constexpr int64_t mul_w_im(cplx32 w, cplx16 z) { return mac_q15_round_wide(w.re, z.im, w.im, z.re); }

// (a x p) with p a Q15 phasor, rounded, each part kept to 16 bits.
constexpr cplx16 mul_phasor(cplx16 a, cplx16 p) {
  const cplx32 r = cmul_q15_round_sum({a.re, a.im}, {p.re, p.im});
  return {sat16(r.re), sat16(r.im)};
}

// x x g >> 15 on both parts of a bin, saturated.
inline void scale_bin(int16_t* s, int j, int64_t g_q15, int shift = 15) {
  s[2 * j] = sat16((s[2 * j] * g_q15) >> shift);
  s[2 * j + 1] = sat16((s[2 * j + 1] * g_q15) >> shift);
}

// s x a + (32767 - s) x b, rounded (one step of exponential smoothing).
constexpr int32_t smooth(int32_t s_q15, int64_t value, int64_t old) {
  return sat32(mac_q15_round_wide(s_q15, value, 32767 - s_q15, old));
}

// W = cross / power in Q15 (32-bit parts, saturating). A power of 2 or less
// stands for 32767 x 2^14, so W stays finite (and near zero).
constexpr cplx32 weight_of(cplx32 cross, int32_t power) {
  const int64_t p = power <= 2 ? (int64_t{32767} << 14) : power;
  return {sat32((int64_t{cross.re} << 15) / p), sat32((int64_t{cross.im} << 15) / p)};
}

}  // namespace qemo::adm

#endif  // CANTORIX_QEMO_ADM_ARITH_H
