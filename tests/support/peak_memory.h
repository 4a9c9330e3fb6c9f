// The process's peak resident memory, for tests that hand hostile input to
// the library and check it refused before allocating what the input asked
// for. The peak only rises, so a test compares it before and after.
#ifndef CANTORIX_TESTS_SUPPORT_PEAK_MEMORY_H
#define CANTORIX_TESTS_SUPPORT_PEAK_MEMORY_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace cantorix_test {

// Peak resident set size so far, in MiB (Linux counts ru_maxrss in KiB).
inline long PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// How far hostile input may raise the peak: far below what any of the
// inputs asks for (gigabytes), far above what reading them really takes.
constexpr long kHostileInputPeakMiB = 64;

// Caps the address space at what the process uses now plus `headroom_bytes`,
// so that a larger allocation fails; for a child process (a death test) that
// checks how memory running out is reported. False when the cap was refused.
inline bool CapAddressSpaceAbovePresentUse(std::size_t headroom_bytes) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom_bytes;
  const rlimit limit{cap, cap};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_PEAK_MEMORY_H
