/*
 * Keeps one process-wide sink and level ceiling in atomics; set_log_sink swaps them, and log_line
 * forwards a line only when log_enabled passes.
 */
#include "ostrel-hotword-lib/src/diagnostics/log.h"

#include <atomic>

namespace ostrel {
namespace {

std::atomic<LogSink> g_sink{nullptr};
std::atomic<int> g_max_level{0};

}  // namespace

void set_log_sink(LogSink sink, LogLevel max_level) {
  // A null sink stores level 0, below every LogLevel (the lowest is 1), so log_enabled is false
  // for all levels.
  g_max_level.store(sink == nullptr ? 0 : static_cast<int>(max_level));
  g_sink.store(sink);
}

bool log_enabled(LogLevel level) {
  return g_sink.load() != nullptr && static_cast<int>(level) <= g_max_level.load();
}

void log_line(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  // The sink is loaded again because it may have been cleared after the log_enabled check.
  if (LogSink sink = g_sink.load()) sink(level, target, message);
}

}  // namespace ostrel
