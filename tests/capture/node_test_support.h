#ifndef CANTORIX_TESTS_CAPTURE_NODE_TEST_SUPPORT_H
#define CANTORIX_TESTS_CAPTURE_NODE_TEST_SUPPORT_H

// Running a capture node as a one-node chain (head and tail) and looking at
// what it delivered and logged.

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>
#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "logging.h"
#include "pulse_test_server.h"
#include "support/thread_count.h"

namespace capture_test {

// Collects the messages of the logger "main" (every level) while alive.
class LogCapture {
 public:
  LogCapture() : logger_(cantorix::MainLogger()), collector_(new Collector) {
    logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    logger_.addAppender(log4cplus::SharedAppenderPtr(collector_));
  }
  ~LogCapture() { logger_.removeAppender(log4cplus::SharedAppenderPtr(collector_)); }

  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(collector_->mutex);
    int n = 0;
    for (const std::string& line : collector_->lines) n += line.find(text) != std::string::npos;
    return n;
  }
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Contains(text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(collector_->mutex);
    std::string all;
    for (const std::string& line : collector_->lines) all += line + "\n";
    return all;
  }

 private:
  struct Collector : log4cplus::Appender {
    ~Collector() override { destructorImpl(); }
    void close() override {}
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(event.getMessage());
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };

  log4cplus::Logger logger_;
  Collector* collector_;
};

// A node started alone: it is the chain's head and tail, and its blocks land
// in the application's queue.
class OneNodeChain {
 public:
  explicit OneNodeChain(cantorix::BaseNode* node) : node_(node) {}
  ~OneNodeChain() { Stop(); }
  bool Start() {
    started_ = true;
    return node_->RecursivelyStartThread(&data_);
  }
  void Stop() {
    if (started_) node_->RecursivelyJoinThread();
    started_ = false;
  }
  // The next block, or "" after the timeout.
  std::string Pop(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::mutex* mutex = node_->GetDownlinkDataQueueMutex(nullptr);
    std::condition_variable* cv = node_->GetDownlinkDataQueueConditionVar(nullptr);
    cantorix::BaseNode::BlockQueue* queue = node_->GetDownlinkDataQueue(nullptr);
    if (!mutex || !cv || !queue) return "";
    std::unique_lock<std::mutex> lock(*mutex);
    if (!cv->wait_for(lock, timeout, [&] { return !queue->empty(); })) return "";
    std::string block = std::move(queue->front());
    queue->pop_front();
    return block;
  }
  // Up to `count` blocks in order, fewer when one does not come in time.
  std::vector<std::string> Take(int count) {
    std::vector<std::string> blocks;
    for (int i = 0; i < count; ++i) {
      std::string block = Pop();
      if (block.empty()) break;
      blocks.push_back(std::move(block));
    }
    return blocks;
  }
  // Blocks that arrive within the time.
  int CountFor(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    int n = 0;
    while (std::chrono::steady_clock::now() < deadline) n += !Pop(std::chrono::milliseconds(20)).empty();
    return n;
  }
  // Blocks still on their way after the source went quiet: counts in steps
  // of `quiet` until one step brings none, at most `steps` steps (a source
  // that never goes quiet leaves the loop at that bound). Under a sanitizer
  // on a busy machine the last blocks arrive late.
  int CountUntilQuiet(std::chrono::milliseconds quiet, int steps) {
    int total = 0;
    for (int s = 0; s < steps; ++s) {
      const int n = CountFor(quiet);
      total += n;
      if (n == 0) break;
    }
    return total;
  }
  cantorix::ChainSharedData& data() { return data_; }

 private:
  cantorix::BaseNode* node_;
  cantorix::ChainSharedData data_;
  bool started_ = false;
};

// Per-channel samples of consecutive 16 kHz blocks of 128 frames.
inline std::vector<std::vector<double>> Channels(const std::vector<std::string>& blocks, int channels,
                                                 bool interleaved) {
  std::vector<std::vector<double>> out(static_cast<std::size_t>(channels));
  for (const std::string& block : blocks) {
    std::vector<std::int16_t> s(block.size() / 2);
    std::memcpy(s.data(), block.data(), s.size() * 2);
    for (int c = 0; c < channels; ++c)
      for (int f = 0; f < 128; ++f)
        out[c].push_back(s[interleaved ? f * channels + c : c * 128 + f]);
  }
  return out;
}

struct SineFit {
  double amplitude;
  double residual_rms;
};

// Least-squares fit of a sine of known frequency (free amplitude and phase)
// plus offset: a frame lost or repeated inside the stretch leaves a large
// residual.
inline SineFit FitSine(const std::vector<double>& y, double hz, double rate_hz) {
  double m[3][3] = {};
  double v[3] = {};
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double b[3] = {std::sin(2 * std::numbers::pi * hz * i / rate_hz),
                         std::cos(2 * std::numbers::pi * hz * i / rate_hz), 1.0};
    for (int r = 0; r < 3; ++r) {
      v[r] += b[r] * y[i];
      for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
    }
  }
  // Gaussian elimination on the 3x3 normal equations.
  for (int p = 0; p < 3; ++p)
    for (int r = p + 1; r < 3; ++r) {
      const double k = m[r][p] / m[p][p];
      for (int c = p; c < 3; ++c) m[r][c] -= k * m[p][c];
      v[r] -= k * v[p];
    }
  double x[3];
  for (int r = 2; r >= 0; --r) {
    x[r] = v[r];
    for (int c = r + 1; c < 3; ++c) x[r] -= m[r][c] * x[c];
    x[r] /= m[r][r];
  }
  double sq = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double e = y[i] - (x[0] * std::sin(2 * std::numbers::pi * hz * i / rate_hz) +
                             x[1] * std::cos(2 * std::numbers::pi * hz * i / rate_hz) + x[2]);
    sq += e * e;
  }
  return {std::hypot(x[0], x[1]), std::sqrt(sq / static_cast<double>(y.size()))};
}

}  // namespace capture_test

#endif  // CANTORIX_TESTS_CAPTURE_NODE_TEST_SUPPORT_H
