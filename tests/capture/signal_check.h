#ifndef CANTORIX_TESTS_CAPTURE_SIGNAL_CHECK_H
#define CANTORIX_TESTS_CAPTURE_SIGNAL_CHECK_H

#include <gtest/gtest.h>

#include "node_test_support.h"

namespace capture_test {

// The captured channels carry the test signal (0.25 of full scale at
// 250 (c + 1) Hz) without a lost frame; the others are all zero.
inline void ExpectTestSignal(const std::vector<std::string>& blocks, int channels, int captured, bool interleaved) {
  const auto per_channel = Channels(blocks, channels, interleaved);
  for (int c = 0; c < channels; ++c) {
    if (c < captured) {
      const SineFit fit = FitSine(per_channel[c], 250.0 * (c + 1), 16000.0);
      EXPECT_NEAR(fit.amplitude, 0.25 * 32767, 0.25 * 32767 * 0.002) << "channel " << c;
      EXPECT_LT(fit.residual_rms, 2.0) << "channel " << c;
    } else {
      for (double v : per_channel[c]) ASSERT_EQ(v, 0.0) << "channel " << c;
    }
  }
}

}  // namespace capture_test

#endif  // CANTORIX_TESTS_CAPTURE_SIGNAL_CHECK_H
