// Without the right to real-time scheduling the capture thread cannot get
// SCHED_RR: the start fails and leaves no thread and no open device.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/command_output.h"

namespace {

using cantorix_test::CommandOutput;

TEST(AlsaCollectorNodeScheduling, WithoutTheRightTheStartFailsAndNothingIsLeft) {
  const std::string out = CommandOutput("setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice " ALSA_SCHED_PROBE " 2>&1");
  EXPECT_NE(out.find("INFO  -- Failed to setschedparam: Operation not permitted"), std::string::npos) << out;
  EXPECT_EQ(out.find("AlsaCollectorNode thread started."), std::string::npos) << out;
  EXPECT_NE(out.find("started: 0 delivered: 0 threads left: 0"), std::string::npos) << out;
}

TEST(AlsaCollectorNodeScheduling, WithTheRightTheSameNodeCaptures) {
  const std::string out = CommandOutput(ALSA_SCHED_PROBE " 2>&1");
  EXPECT_NE(out.find("started: 1 delivered: 1 threads left: 0"), std::string::npos) << out;
}

}  // namespace
