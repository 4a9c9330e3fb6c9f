#ifndef CANTORIX_TESTS_SUPPORT_COMMAND_OUTPUT_H
#define CANTORIX_TESTS_SUPPORT_COMMAND_OUTPUT_H

// Tests that check a child process (a probe under reduced rights, a reference
// script, a command-line tool) run it through the shell and read what it
// printed on standard output.

#include <cstdio>
#include <string>

namespace cantorix_test {

// Everything the command wrote to standard output ("" when it could not be
// started). `exit_status`, when given, receives pclose's status (-1 when the
// command could not be started).
inline std::string CommandOutput(const std::string& command, int* exit_status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (exit_status != nullptr) *exit_status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (exit_status != nullptr) *exit_status = status;
  return out;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_COMMAND_OUTPUT_H
