// Coefficients of the analysis window, computed once per computer.
#ifndef OSTREL_MFCC_WINDOW_WINDOW_FUNCTION_H
#define OSTREL_MFCC_WINDOW_WINDOW_FUNCTION_H

#include <cstdint>
#include <span>
#include <vector>

#include "mfcc-lib/src/options/mfcc_options.h"

namespace ostrel::mfcc {

class WindowFunction {
 public:
  // `length` coefficients of the given window, evaluated in double precision
  // with a = 2*pi/(length-1) and stored as f32.
  WindowFunction(const WindowType& type, uint32_t length);

  std::span<const float> coefficients() const { return window_; }

  // x[i] *= w[i] for the first length samples of x.
  void apply(std::span<float> x) const;

 private:
  std::vector<float> window_;
};

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_WINDOW_WINDOW_FUNCTION_H
