#ifndef CANTORIX_SRC_S16_FLOAT_CONVERSION_H
#define CANTORIX_SRC_S16_FLOAT_CONVERSION_H

#include <cstdint>

// 16-bit samples to WebRTC's float range [-1, 1] and back. Positive values
// scale by 32767, negative ones by 32768, so both ends of the 16-bit range
// map to exactly +1 and -1 and a round trip returns every sample unchanged.
// The way back rounds half away from zero and saturates.

inline float S16ToFloat(int16_t v) {
  constexpr float kPositiveScale = 1.f / 32767.f;
  constexpr float kNegativeScale = 1.f / 32768.f;
  return v * (v > 0 ? kPositiveScale : kNegativeScale);
}

inline int16_t FloatToS16(float v) {
  if (v > 0) return v >= 1.f ? int16_t{32767} : static_cast<int16_t>(v * 32767.f + 0.5f);
  return v <= -1.f ? int16_t{-32768} : static_cast<int16_t>(v * 32768.f - 0.5f);
}

#endif  // CANTORIX_SRC_S16_FLOAT_CONVERSION_H
