// A machine without sound card 0: building any module ends the process.
#include "audio_processing_module.h"

#include <gtest/gtest.h>

namespace {

TEST(AudioProcessingModuleNoCardDeathTest, EveryGainControlTypeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (AgcType agc : {NO_AGC, FIXED_DIGITAL_AGC, ADAPTIVE_DIGITAL_AGC, ADAPTIVE_ANALOG_AGC}) {
    EXPECT_EXIT(AudioProcessingModule(16000, 2, true, true, NO_AEC, agc, false), ::testing::ExitedWithCode(1),
                "Mixer attach hw:00 error: [^\n]*Can't get HAL selems\n$")
        << "agc " << agc;
  }
}

}  // namespace
