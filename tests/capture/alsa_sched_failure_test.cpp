// Without the right to real-time scheduling the capture thread cannot get
// SCHED_RR: the start fails and leaves no thread and no open device.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(AlsaCollectorNodeScheduling, WithoutTheRightTheStartFailsAndNothingIsLeft) {
  const std::string out = RunCommand("setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice " ALSA_SCHED_PROBE " 2>&1");
  EXPECT_NE(out.find("INFO  -- Failed to setschedparam: Operation not permitted"), std::string::npos) << out;
  EXPECT_EQ(out.find("AlsaCollectorNode thread started."), std::string::npos) << out;
  EXPECT_NE(out.find("started: 0 delivered: 0 threads left: 0"), std::string::npos) << out;
}

TEST(AlsaCollectorNodeScheduling, WithTheRightTheSameNodeCaptures) {
  const std::string out = RunCommand(ALSA_SCHED_PROBE " 2>&1");
  EXPECT_NE(out.find("started: 1 delivered: 1 threads left: 0"), std::string::npos) << out;
}

}  // namespace
