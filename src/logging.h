#ifndef CANTORIX_SRC_LOGGING_H
#define CANTORIX_SRC_LOGGING_H

// The chain's logging: one log4cplus logger, "main", shared by the facade
// and every node. The macros test the level first and record the calling
// source file and line, so a line ends in "[selector_node.cpp:42]" with the
// built-in pattern.

#include <string>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace cantorix {

// Configures log4cplus once per process: from the properties file at path,
// or, for an empty path, from the built-in properties that print
// "(%rms)%-5p -- %m  [%b:%L]%n" to standard output. Later calls change
// nothing, whether the first configuration worked or not. Not thread-safe:
// facades are created on one thread at a time.
void InitLogger(const std::string& path);

// The logger "main" (created on first use, also before InitLogger).
log4cplus::Logger MainLogger();

}  // namespace cantorix

// Streamed messages: CANTORIX_LOG_INFO(logger, "x = " << x);
#define CANTORIX_LOG_DEBUG(logger, message) LOG4CPLUS_DEBUG(logger, message)
#define CANTORIX_LOG_INFO(logger, message) LOG4CPLUS_INFO(logger, message)
#define CANTORIX_LOG_WARN(logger, message) LOG4CPLUS_WARN(logger, message)
#define CANTORIX_LOG_ERROR(logger, message) LOG4CPLUS_ERROR(logger, message)
// printf-style messages: CANTORIX_LOG_DEBUG_FMT(logger, "rate %d", rate);
#define CANTORIX_LOG_DEBUG_FMT(logger, ...) LOG4CPLUS_DEBUG_FMT(logger, __VA_ARGS__)
#define CANTORIX_LOG_INFO_FMT(logger, ...) LOG4CPLUS_INFO_FMT(logger, __VA_ARGS__)
#define CANTORIX_LOG_WARN_FMT(logger, ...) LOG4CPLUS_WARN_FMT(logger, __VA_ARGS__)
#define CANTORIX_LOG_ERROR_FMT(logger, ...) LOG4CPLUS_ERROR_FMT(logger, __VA_ARGS__)

// The two lines every node writes: at the end of a successful OnStartThread
// and in OnJoinThread. class_name is a string literal, the node's public
// class name ("SelectorNode").
#define CANTORIX_LOG_THREAD_STARTED(logger, class_name) \
  LOG4CPLUS_INFO(logger, class_name " thread started.")
#define CANTORIX_LOG_THREAD_JOINED(logger, class_name) \
  LOG4CPLUS_INFO(logger, class_name " thread joined.")

#endif  // CANTORIX_SRC_LOGGING_H
