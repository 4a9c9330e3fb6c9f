#include "ostrel-hotword-ffi/src/last_error.h"

#include <cstdio>
#include <mutex>

namespace ostrel::ffi {
namespace {

struct LastErrorStore {
  std::mutex mutex;
  // Set when an operation ended abnormally while holding the mutex, leaving
  // the text in doubt. Nothing here can end that way (the text is built
  // before the lock and moved in under it), so it stays clear.
  bool broken = false;  // guarded by mutex
  std::string text;     // guarded by mutex
};

// Created on first use (thread-safe static initialisation), never freed, so
// that failures reported while the process exits still find it.
LastErrorStore& Store() {
  static LastErrorStore* store = new LastErrorStore();
  return *store;
}

}  // namespace

OSTREL_RESULT ReportFailure(const Error& error) {
  std::string text = error.Pretty();
  const std::string printed = text + "\n";
  std::fwrite(printed.data(), 1, printed.size(), stderr);
  std::fflush(stderr);
  LastErrorStore& store = Store();
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!store.broken) store.text = std::move(text);
  }
  return OSTREL_RESULT_KO;
}

Result<std::string> CopyLastError() {
  LastErrorStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.broken) return Error("poison lock");
  return store.text;
}

}  // namespace ostrel::ffi
