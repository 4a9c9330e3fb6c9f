// A machine without sound card 0: only analog gain control needs the card,
// and without it that module is built unusable; the process goes on.
#include "audio_processing_module.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AudioProcessingModuleNoCard, OnlyAnalogGainControlNeedsTheCard) {
  for (AgcType agc : {NO_AGC, FIXED_DIGITAL_AGC, ADAPTIVE_DIGITAL_AGC, ADAPTIVE_ANALOG_AGC}) {
    SCOPED_TRACE(agc);
    ::testing::internal::CaptureStderr();
    AudioProcessingModule apm(16000, 2, true, true, NO_AEC, agc, false);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (agc == ADAPTIVE_ANALOG_AGC) {
      EXPECT_FALSE(apm.ok());
      EXPECT_NE(printed.find("Mixer attach hw:00 error: "), std::string::npos) << printed;
      EXPECT_NE(printed.find("Can't get HAL selems\n"), std::string::npos) << printed;
    } else {
      EXPECT_TRUE(apm.ok());
      EXPECT_EQ(printed, "");
      EXPECT_EQ(apm.process_stream(std::string(640, '\0'), false).size(), 640u);
    }
  }
}

}  // namespace
