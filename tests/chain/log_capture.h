#ifndef CANTORIX_TESTS_CHAIN_LOG_CAPTURE_H
#define CANTORIX_TESTS_CHAIN_LOG_CAPTURE_H

// Collects what reaches the logger "main" (level, message, source file), so
// tests can check the chain's exact log lines in-process.

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace cantorix_test {

// The levels the chain logs at, as LogLine::level holds them.
constexpr int kError = log4cplus::ERROR_LOG_LEVEL;
constexpr int kInfo = log4cplus::INFO_LOG_LEVEL;

struct LogLine {
  int level;
  std::string message;
  std::string file;
};

class CaptureAppender : public log4cplus::Appender {
 public:
  ~CaptureAppender() override { destructorImpl(); }
  void close() override {}
  std::vector<LogLine> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Has(int level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const LogLine& l) { return l.level == level && l.message == message; });
  }
  int Count(int level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                           [&](const LogLine& l) { return l.level == level && l.message == message; }));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({event.getLogLevel(), event.getMessage(), event.getFile()});
  }

 private:
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// Attaches a capture appender to "main" for the life of the object.
class LogCapture {
 public:
  LogCapture() : appender_(new CaptureAppender()) {
    log4cplus::Logger::getInstance("main").addAppender(log4cplus::SharedAppenderPtr(appender_));
  }
  ~LogCapture() { log4cplus::Logger::getInstance("main").removeAppender(log4cplus::SharedAppenderPtr(appender_)); }
  CaptureAppender* operator->() { return appender_; }

 private:
  CaptureAppender* appender_;  // owned by log4cplus's shared pointer
};

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_CHAIN_LOG_CAPTURE_H
