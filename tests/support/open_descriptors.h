// How many file descriptors this process holds, for tests that check that a
// start, a failed start or a stop leaves no device or file open.
#ifndef CANTORIX_TESTS_SUPPORT_OPEN_DESCRIPTORS_H
#define CANTORIX_TESTS_SUPPORT_OPEN_DESCRIPTORS_H

#include <dirent.h>

namespace cantorix_test {

// Open descriptors now, not counting the one that reads the list (-1 when
// /proc cannot be read).
inline int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n - 1;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_OPEN_DESCRIPTORS_H
