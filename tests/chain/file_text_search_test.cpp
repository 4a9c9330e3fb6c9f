/*
 * Checks file_contains and file_contains_both against small temporary files. The cases expect a
 * search over the whole file content, NUL and newline bytes included. An empty text counts as
 * found even in a missing file, while any non-empty text in a missing file is not found. A null
 * path or text gives false, and a directory reads as empty.
 */
#include <cantorix/file_text_search.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
// mkstemp fills in the XXXXXX of path in place, so the returned string names the file actually
// written; a failed open or write is only recorded as a test failure, not stopped.
std::string WriteTemp(const std::string& content) {
  char path[] = "/tmp/cantorix-text-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return path;
}
}  // namespace

TEST(FileTextSearch, FindsTextInTheWholeContent) {
  const std::string abc = WriteTemp("abc");
  // The length 13 is given because the literal holds a NUL; built from the pointer alone the
  // string would end after "x".
  const std::string binary = WriteTemp(std::string("x\0yz\nline two", 13));
  const std::string missing = "/tmp/cantorix-text-does-not-exist";
  struct Case {
    const std::string* path;
    const char* text;
    bool found;
  };
  const Case single[] = {{&abc, "bc", true},        {&abc, "bd", false},      {&abc, "", true},
                         {&abc, "abcd", false},     {&binary, "yz\nline", true}, {&binary, "two", true},
                         {&missing, "a", false},    {&missing, "", true}};
  for (const Case& k : single) EXPECT_EQ(cantorix::file_contains(k.path->c_str(), k.text), k.found) << k.text;

  EXPECT_TRUE(cantorix::file_contains_both(abc.c_str(), "a", "c"));
  EXPECT_FALSE(cantorix::file_contains_both(abc.c_str(), "a", "d"));
  EXPECT_FALSE(cantorix::file_contains_both(abc.c_str(), "d", "a"));
  // "ab" ends at index 1 and "bc" starts there, so the two matches share the "b".
  EXPECT_TRUE(cantorix::file_contains_both(abc.c_str(), "ab", "bc"));  // overlapping occurrences count
  EXPECT_TRUE(cantorix::file_contains_both(abc.c_str(), "b", "b"));
  EXPECT_FALSE(cantorix::file_contains_both(missing.c_str(), "a", ""));
  EXPECT_TRUE(cantorix::file_contains_both(missing.c_str(), "", ""));
  EXPECT_FALSE(cantorix::file_contains(nullptr, "a"));
  EXPECT_FALSE(cantorix::file_contains(abc.c_str(), nullptr));
  EXPECT_FALSE(cantorix::file_contains_both(abc.c_str(), "a", nullptr));
  EXPECT_FALSE(cantorix::file_contains("/tmp", "a"));  // a directory reads as empty
  std::remove(abc.c_str());
  std::remove(binary.c_str());
}
