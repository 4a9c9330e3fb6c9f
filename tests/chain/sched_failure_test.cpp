// Without the right to real-time scheduling, every start fails with the
// line on standard output and leaves no worker thread behind.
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
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace

TEST(SchedulingFailure, StartFailsWithTheLineAndNoThreadIsLeft) {
  const std::string out =
      RunCommand("setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice " CHAIN_PROBE " sched 2>&1");
  EXPECT_NE(out.find("Failed to setschedparam: Operation not permitted\n"), std::string::npos) << out;
  EXPECT_NE(out.find("started: 0 stopped: 1 threads left: 0 tail starts: 0"), std::string::npos) << out;
}

TEST(SchedulingFailure, WithTheRightTheSameChainStarts) {
  const std::string out = RunCommand(CHAIN_PROBE " sched 2>&1");
  EXPECT_EQ(out.find("Failed to setschedparam"), std::string::npos) << out;
  EXPECT_NE(out.find("started: 1 stopped: 1 threads left: 0 tail starts: 1"), std::string::npos) << out;
}
