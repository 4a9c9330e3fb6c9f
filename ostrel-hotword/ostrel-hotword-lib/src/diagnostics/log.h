// The hotword engine's own diagnostic log: levels and per-module targets
// ("ostrel_hotword_lib::features"). Nothing in the library installs a sink, so
// every line is dropped; the chain's log4cplus logger never sees them.
// Tests may install a sink to observe lines.
//
// Thread contract: log_enabled and log may be called from any thread; the
// sink is swapped atomically and must itself be thread-safe.
#ifndef OSTREL_HOTWORD_DIAGNOSTICS_LOG_H
#define OSTREL_HOTWORD_DIAGNOSTICS_LOG_H

#include <string>
#include <string_view>

namespace ostrel {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Installs `sink` for lines up to `max_level` (nullptr: drop everything).
void set_log_sink(LogSink sink, LogLevel max_level);

// Whether a line at this level would reach a sink (build costly lines only then).
bool log_enabled(LogLevel level);

void log_line(LogLevel level, std::string_view target, std::string_view message);

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_DIAGNOSTICS_LOG_H
