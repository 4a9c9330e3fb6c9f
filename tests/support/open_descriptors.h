// How many file descriptors this process holds, for tests that check that a
// start, a failed start or a stop leaves no device or file open.
#ifndef CANTORIX_TESTS_SUPPORT_OPEN_DESCRIPTORS_H
#define CANTORIX_TESTS_SUPPORT_OPEN_DESCRIPTORS_H

#include "proc_entries.h"

namespace cantorix_test {

// Open descriptors now, not counting the one that reads the list (-1 when
// /proc cannot be read).
inline int OpenDescriptorCount() {
  const int n = ProcEntryCount("/proc/self/fd");
  return n < 0 ? n : n - 1;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_OPEN_DESCRIPTORS_H
