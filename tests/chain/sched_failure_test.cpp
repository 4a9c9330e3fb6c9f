// Without the right to real-time scheduling, every start fails with the
// line on standard output and leaves no worker thread behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/command_output.h"

using cantorix_test::CommandOutput;

TEST(SchedulingFailure, StartFailsWithTheLineAndNoThreadIsLeft) {
  const std::string out =
      CommandOutput("setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice " CHAIN_PROBE " sched 2>&1");
  EXPECT_NE(out.find("Failed to setschedparam: Operation not permitted\n"), std::string::npos) << out;
  EXPECT_NE(out.find("started: 0 stopped: 1 workers: 0 threads left: 0 tail starts: 0"), std::string::npos) << out;
}

TEST(SchedulingFailure, WithTheRightTheSameChainStarts) {
  const std::string out = CommandOutput(CHAIN_PROBE " sched 2>&1");
  EXPECT_EQ(out.find("Failed to setschedparam"), std::string::npos) << out;
  EXPECT_NE(out.find("started: 1 stopped: 1 workers: 2 threads left: 0 tail starts: 1"), std::string::npos) << out;
}
