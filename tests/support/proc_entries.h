// Counts the entries of a folder of /proc/self (threads, open descriptors),
// for tests that check that nothing was left behind.
#ifndef CANTORIX_TESTS_SUPPORT_PROC_ENTRIES_H
#define CANTORIX_TESTS_SUPPORT_PROC_ENTRIES_H

#include <dirent.h>

namespace cantorix_test {

// Entries of the folder now, "." and ".." not counted (-1 when it cannot be
// read).
inline int ProcEntryCount(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_PROC_ENTRIES_H
