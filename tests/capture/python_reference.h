#ifndef CANTORIX_TESTS_CAPTURE_PYTHON_REFERENCE_H
#define CANTORIX_TESTS_CAPTURE_PYTHON_REFERENCE_H

// Runs the numpy/scipy reference scripts beside these tests with Debian's
// python and hands their results back.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace capture_test {

inline std::string ReferenceScript(const std::string& name) {
  return std::string(CANTORIX_SOURCE_DIR) + "/tests/capture/reference/" + name;
}

// Standard output of the script, or "" when it failed.
inline std::string RunReference(const std::string& script, const std::string& args = "") {
  const std::string command = std::string(CANTORIX_PYTHON) + " " + ReferenceScript(script) + " " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : "";
}

template <typename T>
void WriteRaw(const std::string& path, const std::vector<T>& values) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

template <typename T>
std::vector<T> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> values(bytes.size() / sizeof(T));
  std::copy(bytes.data(), bytes.data() + values.size() * sizeof(T), reinterpret_cast<char*>(values.data()));
  return values;
}

}  // namespace capture_test

#endif  // CANTORIX_TESTS_CAPTURE_PYTHON_REFERENCE_H
