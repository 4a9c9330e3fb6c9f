/*
 * Power-of-two rounding, plus in-place floor and natural log over float spans.
 */
#include "mfcc-lib/src/maths/maths.h"

#include <cassert>
#include <cmath>

namespace ostrel::mfcc {

uint32_t PowerOfTwoOps::round_up(uint32_t n) {
  assert(n >= 1 && n <= (uint32_t{1} << 31));
  // Doubles from 1 until it reaches n (400 gives 512); the asserted upper bound keeps p from
  // overflowing.
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

int32_t PowerOfTwoOps::round_up(int32_t n) {
  assert(n >= 1 && n <= (int32_t{1} << 30));
  int32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

void MathsVector::apply_floor(std::span<float> values, float floor) {
  for (float& v : values) {
    if (v < floor) v = floor;
  }
}

void MathsVector::apply_ln(std::span<float> values) {
  for (float& v : values) v = std::log(v);
}

}  // namespace ostrel::mfcc
