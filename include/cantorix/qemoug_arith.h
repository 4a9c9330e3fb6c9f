/* Exported fixed-point primitives and the software float of the qemoug
 * voice-enhancement engine.
 *
 * Contract: pure functions of their arguments; no state, no allocation,
 * callable from any thread. The first argument of most functions is the
 * caller's name, for tracing only (it may be null and is never read).
 * Results that are 16-bit quantities are returned sign-extended in an
 * int32_t. Saturating operations clamp to [-32768, 32767] (16-bit) or
 * [-2^31, 2^31 - 1] (32-bit); wrapping ones keep the low bits.
 *
 * Formats: Q15 = value / 32768; Q31 = value / 2^31; Q10 logarithms =
 * 1024 per octave. qemoug_efloat: high half a signed 16-bit exponent e, low
 * half a 16-bit mantissa m with |m| in [0x4000, 0x7FFF] (or 0); as a 16-bit
 * quantity it stands for m * 2^e, converted from and to 32-bit integers as
 * m * 2^(16 + e).
 *
 * Divisions whose divisor is zero saturate by the sign of the dividend
 * instead of trapping.
 */
#ifndef CANTORIX_QEMOUG_ARITH_H
#define CANTORIX_QEMOUG_ARITH_H

#include <stdint.h>

#include <cantorix/export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t qemoug_efloat;

/* Normalisation counts (0 for 0 and the most negative value). */
CANTORIX_API int __s16norms(const char* name, int32_t x);
CANTORIX_API int __s16norms_fast(int32_t x);
CANTORIX_API int __s16norms_fast1(int32_t x);
CANTORIX_API int __s16norms_opt(const char* name, int32_t x);
CANTORIX_API int __s16norml(const char* name, int32_t x);
CANTORIX_API int __s16norml_fast(int32_t x);
CANTORIX_API int __s16norml_fast1(int32_t x);
CANTORIX_API int __s32norms(const char* name, int32_t x);
CANTORIX_API int __s32norms_opt(const char* name, int32_t x);

/* Saturating and wrapping arithmetic. */
CANTORIX_API int32_t __s16addfff(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16addtfff(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16addLLL(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16subfff(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16subtfff(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16subLLL(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16multiii(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16multlll(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16multfff(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16mulrfff(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16multsxfff(const char* name, int32_t a, int32_t b, int n);
CANTORIX_API int32_t __s16multsxlll(const char* name, int32_t a, int32_t b, int n);
CANTORIX_API int32_t __s16mulrsLLL(const char* name, int32_t a, int32_t b, int n);
CANTORIX_API int32_t __s16multass(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16multlsl(const char* name, int32_t a_q31, int32_t b_q15);
CANTORIX_API int32_t __s16divsss(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16divsii(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16divsxiii(const char* name, int32_t a, int32_t b, int n);
CANTORIX_API int64_t __s16divfix2sl(const char* name, int64_t a);

/* Shifts, sign and range. */
CANTORIX_API int32_t __s16shls(const char* name, int32_t a, int n);
CANTORIX_API int32_t __s16shll(const char* name, int32_t a, int n);
CANTORIX_API int32_t __s16ashiftsss(const char* name, int32_t a, int n);
CANTORIX_API int32_t __s16ashiftlll(const char* name, int64_t a, int n);
CANTORIX_API int32_t __s16negs(const char* name, int32_t a);
CANTORIX_API int32_t __s16absf(const char* name, int32_t a);
CANTORIX_API int32_t __s16absfl(const char* name, int32_t a);
CANTORIX_API int32_t __s16sats(const char* name, int32_t a);
CANTORIX_API int32_t __s16ltosrs(const char* name, int64_t x);
CANTORIX_API int32_t __s16maxll(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16minll(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16maxfl(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16maxff(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16minfl(const char* name, int32_t a, int32_t b);
CANTORIX_API int32_t __s16minff(const char* name, int32_t a, int32_t b);
/* Range-checking hooks; they do nothing. */
CANTORIX_API void __s16chkacc(const char* name, int64_t x);
CANTORIX_API void __s16chkl(const char* name, int32_t x);
CANTORIX_API void __s16chks(const char* name, int32_t x);

/* Base-2 logarithms and exponentials in Q10 (linear-mantissa and polynomial
 * forms; each exponential inverts the logarithm of its family). */
CANTORIX_API int32_t __s16log2(const char* name, int32_t x);
CANTORIX_API int32_t __s16log2_fast(int32_t x);
CANTORIX_API int32_t __s16exp2(const char* name, int32_t a);
CANTORIX_API int32_t __s16exp2_fast(int32_t a);
CANTORIX_API int32_t __s16log2p_fast(int32_t x);
CANTORIX_API int32_t __s16log2l_fast(int32_t x);
CANTORIX_API int32_t __s16log2f_fast(int32_t x);
CANTORIX_API int32_t __s16exp2p_fast(int32_t a);
CANTORIX_API int32_t __s16exp2l_fast(int32_t a);
CANTORIX_API int32_t __s16exp2f_fast(int32_t a);

/* Software float. */
CANTORIX_API qemoug_efloat __long2efloat(const char* name, int32_t a);
CANTORIX_API qemoug_efloat __short2efloat(const char* name, int32_t x);
CANTORIX_API int32_t __efloat2long(const char* name, qemoug_efloat a);
CANTORIX_API int32_t __efloat2short(const char* name, qemoug_efloat a);
CANTORIX_API qemoug_efloat __add_efloat(const char* name, qemoug_efloat a, qemoug_efloat b);
CANTORIX_API qemoug_efloat __sub_efloat(const char* name, qemoug_efloat a, qemoug_efloat b);
CANTORIX_API qemoug_efloat __mul_efloat(const char* name, qemoug_efloat a, qemoug_efloat b);
CANTORIX_API qemoug_efloat __div_efloat(const char* name, qemoug_efloat a, qemoug_efloat b);
CANTORIX_API qemoug_efloat __minus_efloat(qemoug_efloat a);
CANTORIX_API qemoug_efloat __mul_fix_efloat(const char* name, int32_t x_q15, qemoug_efloat b);
CANTORIX_API int32_t __mul_fix_efloat_fix(const char* name, int32_t x_q15, qemoug_efloat b);
CANTORIX_API int32_t __mul_fix_efloat_lfix(const char* name, int32_t x_q15, qemoug_efloat b);

#ifdef __cplusplus
}
#endif

#endif /* CANTORIX_QEMOUG_ARITH_H */
