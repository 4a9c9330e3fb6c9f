/*
 * Builds the 545-tap Kaiser-windowed sinc low-pass for 48-to-16 kHz decimation once, and hands
 * every caller a pointer to that one table.
 */
#include "decimation_taps.h"

#include <array>
#include <cmath>
#include <numbers>

namespace cantorix {
namespace {

// Kaiser's rule for 60 dB of stopband attenuation.
constexpr double kKaiserBeta = 0.1102 * (60.0 - 8.7);

std::array<float, kDecimationTapCount> MakeTaps() {
  std::array<float, kDecimationTapCount> taps{};
  constexpr int kCentre = (kDecimationTapCount - 1) / 2;  // 272
  const double i0_beta = std::cyl_bessel_i(0.0, kKaiserBeta);
  for (int n = 0; n < kDecimationTapCount; ++n) {
    const int offset = n - kCentre;
    double sinc = 1.0;
    // Offset 3 gives k = 1 here, which is exactly zero. Offset 0 is the centre tap, with sinc 1.
    if (offset % kDecimationFactor == 0) {
      // sin(pi * k) for whole k: exactly zero, not sin()'s rounding residue.
      sinc = offset == 0 ? 1.0 : 0.0;
    } else {
      const double x = std::numbers::pi * offset / kDecimationFactor;
      sinc = std::sin(x) / x;
    }
    // r runs from -1 at n = 0 to +1 at n = 544, so the window is 1 at the centre and 1 / I0(beta)
    // at both ends.
    const double r = 2.0 * n / (kDecimationTapCount - 1) - 1.0;
    const double window = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1.0 - r * r)) / i0_beta;
    // Dividing by the factor gives the sinc taps a sum near 1, which keeps the passband gain at
    // unity.
    taps[n] = static_cast<float>(sinc * window / kDecimationFactor);
  }
  return taps;
}

}  // namespace

const float* DecimationTaps() {
  // A function-local static is initialised once, and C++ makes that first call thread-safe.
  static const std::array<float, kDecimationTapCount> taps = MakeTaps();
  return taps.data();
}

}  // namespace cantorix
