// Millibel arithmetic of the noise suppressor (100 mB = 1 dB of amplitude;
// -16000 means nothing) and its square roots. Exported with C linkage
// beside the engine's other primitives.
#ifndef CANTORIX_QEMO_NS2_MATH_H
#define CANTORIX_QEMO_NS2_MATH_H

#include <cstdint>

namespace qemo {
constexpr int32_t kMbFloor = -16000;
}

extern "C" {
// Q15 magnitude to mB, within -16000..0.
int16_t lin2mb(int32_t x);
// mB (clamped to -16000..0) to a Q15 magnitude.
int16_t mb2lin(int32_t mb);
// mB of the sum of two magnitudes given in mB.
int16_t mb_add(int32_t a, int32_t b);
// Q15 square root (0 for x <= 0).
int16_t ns_sqrt(int32_t x);
// Square root of a Q31 value as Q15.
int16_t ns_sqrt_lfix(int32_t x);
int16_t ns_max(const int16_t* values, int32_t n);
int32_t ns_sum(const int16_t* values, int32_t n);
}

#endif  // CANTORIX_QEMO_NS2_MATH_H
