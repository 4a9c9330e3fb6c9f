/*
 * Answers substring questions about a whole file: it reads the file as binary into memory, then
 * searches it. A file that cannot be opened reads as empty.
 */
#include <cantorix/file_text_search.h>

#include <fstream>
#include <sstream>
#include <string>

namespace cantorix {

namespace {
std::string ReadWholeFile(const char* path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  // A missing or unreadable file yields an empty string rather than an error.
  if (!file) return std::string();
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}
}  // namespace

bool file_contains(const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return false;
  return ReadWholeFile(path).find(text) != std::string::npos;
}

bool file_contains_both(const char* path, const char* first, const char* second) {
  if (path == nullptr || first == nullptr || second == nullptr) return false;
  // The file is read once for both searches; the two texts may appear in either order, or overlap.
  const std::string content = ReadWholeFile(path);
  return content.find(first) != std::string::npos && content.find(second) != std::string::npos;
}

}  // namespace cantorix
