// Logging is configured once per process, so each case runs the probe in a
// process of its own and reads what it printed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"

namespace {

using cantorix_test::CommandOutput;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string TempPath(const char* name) {
  return std::string("/tmp/cantorix-logging-") + std::to_string(getpid()) + "-" + name;
}

}  // namespace

TEST(Logging, BuiltInConfigurationPrintsTheExactPattern) {
  const std::vector<std::string> lines = Lines(CommandOutput(CHAIN_PROBE " log 10000"));
  // "(<ms>ms)<level, 5 wide> -- <message>  [<file>:<line>]"
  const std::regex pattern(R"(\(\d+ms\)(DEBUG|INFO |ERROR) -- (.*)  \[([a-z_]+\.cpp):\d+\])");
  std::vector<std::string> seen;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    seen.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "DEBUG|probe debug line|chain_probe.cpp",
                      "INFO |ChainState changed to 2|cantorix.cpp",
                      "ERROR|vad node is not present.|cantorix.cpp",
                      // level raised to ERROR: the INFO line of the second change is gone
                      "ERROR|The direction manager node of the chain has not been registered.|cantorix.cpp",
                  }));
}

TEST(Logging, InfoLevelDropsDebugLines) {
  const std::string out = CommandOutput(CHAIN_PROBE " log 20000");
  EXPECT_EQ(out.find("probe debug line"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO  -- ChainState changed to 2  [cantorix.cpp:"), std::string::npos) << out;
}

TEST(Logging, PropertiesFileConfiguresOnlyTheFirstTime) {
  const std::string log_file = TempPath("props.log");
  const std::string props = TempPath("props.properties");
  {
    std::ofstream p(props);
    p << "log4cplus.rootLogger=INFO, F\n"
         "log4cplus.appender.F=log4cplus::FileAppender\n"
         "log4cplus.appender.F.File="
      << log_file
      << "\n"
         "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
         "log4cplus.appender.F.layout.ConversionPattern=%p|%m%n\n";
  }
  // From the file: nothing on standard output, the line in the file.
  EXPECT_EQ(CommandOutput(CHAIN_PROBE " props " + props), "");
  std::ifstream in(log_file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "INFO|ChainState changed to 2\n");
  std::remove(log_file.c_str());

  // A later facade with the file changes nothing: built-in lines go on.
  const std::string out = CommandOutput(CHAIN_PROBE " reconfig " + props);
  EXPECT_NE(out.find("INFO  -- ChainState changed to 2  [cantorix.cpp:"), std::string::npos) << out;
  EXPECT_NE(access(log_file.c_str(), F_OK), 0);
  std::remove(props.c_str());
}
