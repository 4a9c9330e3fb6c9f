// Small numeric helpers of the MFCC front end.
#ifndef OSTREL_MFCC_MATHS_MATHS_H
#define OSTREL_MFCC_MATHS_MATHS_H

#include <cstdint>
#include <span>

namespace ostrel::mfcc {

// f32 machine epsilon (2^-23): the floor of energies before their logarithm.
inline constexpr float kF32Epsilon = 1.1920929e-7f;

struct PowerOfTwoOps {
  // Smallest power of two >= n; requires 1 <= n <= 2^31 (2^30 for signed).
  static uint32_t round_up(uint32_t n);
  static int32_t round_up(int32_t n);
};

struct MathsVector {
  // Every element below `floor` becomes `floor` (a NaN element stays NaN).
  static void apply_floor(std::span<float> values, float floor);
  // Every element becomes its natural logarithm.
  static void apply_ln(std::span<float> values);
};

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_MATHS_MATHS_H
