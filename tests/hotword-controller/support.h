// Helpers of the controller tests: bounded waits, a thread-safe log sink, a
// thread-safe record of detections, and the model directories (the fixtures
// of the personal and universal model tests).
#ifndef CANTORIX_TESTS_HOTWORD_CONTROLLER_SUPPORT_H
#define CANTORIX_TESTS_HOTWORD_CONTROLLER_SUPPORT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel-hotword-lib/src/controller/detector_thread.h"
#include "ostrel-hotword-lib/src/diagnostics/log.h"
#include "tests/hotword-personal/personal_model_fixture.h"
#include "tests/support/thread_count.h"

namespace controller_test {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kPatience = 20s;  // bound of every wait

// Polls `done` until it holds or `timeout` passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs `work` on a thread of its own; whether it returned within `timeout`.
// A thread that hangs is left behind (the test fails rather than hangs).
inline bool RunsWithin(std::function<void()> work, std::chrono::milliseconds timeout = kPatience) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([work = std::move(work), done] {
    work();
    *done = true;
  }).detach();
  return WaitUntil([&] { return done->load(); }, timeout);
}

using cantorix_test::ThreadCount;
using cantorix_test::ThreadCountAfterJoins;

// Collects the engine's log lines while alive (one at a time).
class LogCapture {
 public:
  explicit LogCapture(ostrel::LogLevel level = ostrel::LogLevel::Trace) {
    std::lock_guard lock(Mutex());
    Lines().clear();
    ostrel::set_log_sink(&Collect, level);
  }
  ~LogCapture() { ostrel::set_log_sink(nullptr, ostrel::LogLevel::Error); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(Mutex());
    return Lines();
  }
  bool Has(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static const char* Level(ostrel::LogLevel l) {
    switch (l) {
      case ostrel::LogLevel::Error: return "ERROR";
      case ostrel::LogLevel::Warn: return "WARN";
      case ostrel::LogLevel::Info: return "INFO";
      case ostrel::LogLevel::Debug: return "DEBUG";
      case ostrel::LogLevel::Trace: return "TRACE";
    }
    return "?";
  }
  static void Collect(ostrel::LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(Mutex());
    Lines().push_back(std::string(Level(level)) + " " + std::string(target) + " " + std::string(message));
  }
};

using Detection = std::pair<uint64_t, float>;

// The detections a callback saw, readable from the test thread.
class Detections {
 public:
  ostrel::DetectionCallback Callback() {
    return [self = shared_] (uint64_t batch, float confidence) {
      std::lock_guard lock(self->mutex);
      self->seen.emplace_back(batch, confidence);
    };
  }
  std::vector<Detection> seen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->seen;
  }
  std::size_t size() const { return seen().size(); }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<Detection> seen;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A personal model directory enrolled from three renditions of one
// synthetic utterance (the personal model tests' signal).
inline void MakeSyntheticPersonalModel(const std::filesystem::path& dir, const std::string& key = "hey_test") {
  personal_fixture::PersonalConfig config;
  config.Set("hotword_key", "\"" + key + "\"");
  personal_fixture::MakePersonalModel(dir, config,
                                      {personal_fixture::Utterance(1, 12000, 1), personal_fixture::Utterance(1, 12800, 2),
                                       personal_fixture::Utterance(1, 11200, 3)});
}

// A stream for sites: silence-free synthetic speech with the utterance in it.
inline void MakeSyntheticStream(const std::filesystem::path& wav, std::size_t seconds = 4) {
  std::vector<int16_t> samples;
  for (std::size_t k = 0; k < seconds; ++k) {
    const auto part = personal_fixture::Utterance(static_cast<int>(k % 3), 16000, 10 + static_cast<unsigned>(k));
    samples.insert(samples.end(), part.begin(), part.end());
  }
  personal_fixture::WriteWav(wav, samples);
}

}  // namespace controller_test

#endif  // CANTORIX_TESTS_HOTWORD_CONTROLLER_SUPPORT_H
