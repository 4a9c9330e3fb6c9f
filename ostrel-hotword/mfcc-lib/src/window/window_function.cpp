#include "mfcc-lib/src/window/window_function.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace ostrel::mfcc {

WindowFunction::WindowFunction(const WindowType& type, uint32_t length) : window_(length) {
  // A one-sample window divides by zero here exactly as the formulas say
  // (a is infinite); the cosine of NaN then gives NaN coefficients except for
  // the rectangular window.
  const double a = 2.0 * std::numbers::pi / (static_cast<double>(length) - 1.0);
  for (uint32_t i = 0; i < length; ++i) {
    const double ai = a * static_cast<double>(i);
    double w = 1.0;
    switch (type.kind) {
      case WindowKind::Hanning: w = 0.5 - 0.5 * std::cos(ai); break;
      case WindowKind::Hamming: w = 0.54 - 0.46 * std::cos(ai); break;
      case WindowKind::Povey: w = std::pow(0.5 - 0.5 * std::cos(ai), 0.85); break;
      case WindowKind::Rectangular: w = 1.0; break;
      case WindowKind::Blackman: {
        const double c = type.blackman.value;
        w = c - 0.5 * std::cos(ai) + (0.5 - c) * std::cos(2.0 * ai);
        break;
      }
    }
    window_[i] = static_cast<float>(w);
  }
}

void WindowFunction::apply(std::span<float> x) const {
  assert(x.size() >= window_.size());
  for (size_t i = 0; i < window_.size(); ++i) x[i] *= window_[i];
}

}  // namespace ostrel::mfcc
