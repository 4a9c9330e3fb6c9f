/*
 * Helpers for tests that check results against Python reference scripts: they locate a script
 * under the source tree, run it with the configured interpreter and return its standard output,
 * and move arrays through headerless binary files. CANTORIX_SOURCE_DIR and CANTORIX_PYTHON must be
 * defined at build time.
 */
#ifndef CANTORIX_TESTS_CAPTURE_PYTHON_REFERENCE_H
#define CANTORIX_TESTS_CAPTURE_PYTHON_REFERENCE_H

// Runs the numpy/scipy reference scripts beside these tests with Debian's
// python and hands their results back.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/command_output.h"

namespace capture_test {

inline std::string ReferenceScript(const std::string& name) {
  return std::string(CANTORIX_SOURCE_DIR) + "/tests/capture/reference/" + name;
}

// Standard output of the script, or "" when it failed.
inline std::string RunReference(const std::string& script, const std::string& args = "") {
  const std::string command = std::string(CANTORIX_PYTHON) + " " + ReferenceScript(script) + " " + args;
  int status = -1;
  std::string out = cantorix_test::CommandOutput(command, &status);
  // Any nonzero exit status yields "", so an empty result cannot distinguish a failure from a
  // script that printed nothing.
  return status == 0 ? out : "";
}

template <typename T>
void WriteRaw(const std::string& path, const std::vector<T>& values) {
  // Writes the elements' raw bytes in native byte order, the format ReadRaw expects.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

template <typename T>
std::vector<T> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Trailing bytes short of a whole element are dropped: 10 bytes read as float give 2 values. A
  // missing file gives an empty vector.
  std::vector<T> values(bytes.size() / sizeof(T));
  std::copy(bytes.data(), bytes.data() + values.size() * sizeof(T), reinterpret_cast<char*>(values.data()));
  return values;
}

}  // namespace capture_test

#endif  // CANTORIX_TESTS_CAPTURE_PYTHON_REFERENCE_H
