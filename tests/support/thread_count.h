// How many threads this process has, for tests that check that a start, a
// failed start or a stop leaves no thread behind.
#ifndef CANTORIX_TESTS_SUPPORT_THREAD_COUNT_H
#define CANTORIX_TESTS_SUPPORT_THREAD_COUNT_H

#include <chrono>
#include <thread>

#include "proc_entries.h"

namespace cantorix_test {

// Threads of this process now (-1 when /proc cannot be read).
inline int ThreadCount() { return ProcEntryCount("/proc/self/task"); }

// Threads of this process once those just joined are gone: `expected` as
// soon as the count reaches it, or the count after a few seconds. A joined
// thread leaves /proc/self/task a moment after pthread_join returned (its
// id is cleared before its task is reaped; under user-mode emulation the
// emulator's own thread cleanup still runs after that), so a count taken
// right after a stop may still hold it. A thread left running stays counted.
inline int ThreadCountAfterJoins(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = ThreadCount();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = ThreadCount();
  }
  return n;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_THREAD_COUNT_H
