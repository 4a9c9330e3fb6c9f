#ifndef CANTORIX_SRC_DECIMATION_TAPS_H
#define CANTORIX_SRC_DECIMATION_TAPS_H

#include <cstdint>

namespace cantorix {

constexpr int kCaptureRateHz = 48000;
constexpr int kDecimatedRateHz = 16000;
constexpr std::uint8_t kDecimationFactor = 3;
constexpr int kDecimationTapCount = 545;
constexpr int kCaptureBlockMs = 8;
constexpr int kCaptureBlockFrames = kCaptureBlockMs * kCaptureRateHz / 1000;     // 384
constexpr int kDecimatedBlockFrames = kCaptureBlockFrames / kDecimationFactor;  // 128
static_assert(kCaptureRateHz / kDecimationFactor == kDecimatedRateHz, "48 kHz / 3 is 16 kHz");
static_assert(kDecimatedBlockFrames == kCaptureBlockMs * kDecimatedRateHz / 1000,
              "8 ms at 16 kHz is 128 frames");
static_assert(kCaptureBlockFrames % kDecimationFactor == 0, "a block is whole groups of 3");

// The 48-to-16 kHz anti-alias low-pass, 545 taps in natural order:
//   h[n] = (1/3) sinc((n - 272) / 3) * kaiser(545, beta = 0.1102 * (60 - 8.7))[n]
// computed in double and rounded to float, built once, read-only and shared.
// The taps a whole number of zero crossings away from the centre are exactly
// 0 (the decimator skips them).
const float* DecimationTaps();

}  // namespace cantorix

#endif  // CANTORIX_SRC_DECIMATION_TAPS_H
