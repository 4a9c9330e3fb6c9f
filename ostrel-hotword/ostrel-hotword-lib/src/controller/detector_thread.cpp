#include "ostrel-hotword-lib/src/controller/detector_thread.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <utility>
#include <variant>

#include "ostrel-hotword-lib/src/diagnostics/log.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {

namespace {

constexpr const char* kLogTarget = "ostrel_hotword_lib";
constexpr size_t kOsThreadNameBytes = 15;  // Linux keeps 16 bytes with the NUL

class DetectorThread {
 public:
  DetectorThread(DetectorThreadSetup setup, Receiver<float> sensitivities, std::shared_ptr<DetectorEnd> end)
      : s_(std::move(setup)), sensitivities_(std::move(sensitivities)), end_(std::move(end)) {}

  static void* Entry(void* arg) {
    std::unique_ptr<DetectorThread> thread(static_cast<DetectorThread*>(arg));
    const std::shared_ptr<DetectorEnd> end = thread->end_;
    end->mark_running_on_this_thread();
    // A name the OS refuses is not worth failing a detector for.
    (void)pthread_setname_np(pthread_self(), OsThreadName(thread->s_.name).c_str());
    const std::string name = thread->s_.name;
    // Nothing may leave a thread's entry: an exception there ends the
    // process. The callback is the caller's code and may throw; that ends
    // this detector as a failed run does.
    try {
      thread->Run();
    } catch (const std::exception& e) {
      log_line(LogLevel::Error, kLogTarget, name + ": stopped by an exception: " + e.what());
    } catch (...) {
      log_line(LogLevel::Error, kLogTarget, name + ": stopped by an exception");
    }
    thread.reset();  // chain, receivers and callback go before the end is told
    log_line(LogLevel::Info, kLogTarget, name + " thread done");
    end->mark_ended();
    return nullptr;
  }

 private:
  void Run() {
    log_line(LogLevel::Info, kLogTarget, s_.name + " thread started");
    for (;;) {
      Result<FeaturesBusMessage> item = s_.bus.recv();
      if (!item.ok()) return;  // the site closed the bus
      if (const Control* control = std::get_if<Control>(&item.value())) {
        if (*control == Control::Exit) return;
        if (*control == Control::Stop) {
          // A new stream follows: forget the window, and the edge with it.
          (void)s_.chain->clear();
          previous_above_ = false;
        }
      } else if (!Process(std::get<SharedFeatures>(item.value()))) {
        return;
      }
      TakeSensitivity();
    }
  }

  // False when the run failed (logged), which ends the thread.
  bool Process(const SharedFeatures& features) {
    const auto started = std::chrono::steady_clock::now();
    Result<std::vector<SharedOutput>> outputs = s_.chain->process(features);
    if (!outputs.ok()) {
      log_line(LogLevel::Error, kLogTarget, s_.name + ": " + outputs.error().Pretty());
      return false;
    }
    if (log_enabled(LogLevel::Trace)) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      log_line(LogLevel::Trace, kLogTarget, "TIMER: " + s_.name + " in " + std::to_string(ms) + "ms.");
    }
    for (const SharedOutput& output : outputs.value()) {
      const bool above = s_.threshold < output->confidence;  // NaN is never above
      if (above && (!s_.rising_edge_only || !previous_above_)) s_.callback(output->batch_id, output->confidence);
      previous_above_ = above;
    }
    return true;
  }

  // At most one new sensitivity per bus item, without waiting.
  void TakeSensitivity() {
    TryRecvResult<float> pending = sensitivities_.try_recv();
    if (pending.status != TryRecvStatus::Received) return;
    Result<float> threshold = s_.mapping(*pending.value);
    if (!threshold.ok()) {
      log_line(LogLevel::Warn, kLogTarget, s_.name + ": " + threshold.error().Pretty());
      return;
    }
    s_.threshold = threshold.value();
  }

  DetectorThreadSetup s_;
  Receiver<float> sensitivities_;
  std::shared_ptr<DetectorEnd> end_;
  bool previous_above_ = false;
};

}  // namespace

Result<RunningDetector> StartDetectorThread(DetectorThreadSetup setup) {
  auto [sensitivity_tx, sensitivity_rx] = MakeChannel<float>();
  RunningDetector running{setup.name, std::make_shared<DetectorEnd>(), std::move(sensitivity_tx), setup.sensitivity};
  auto thread = std::make_unique<DetectorThread>(std::move(setup), std::move(sensitivity_rx), running.end);
  pthread_t id;
  // The process's default attributes apply (stack size included).
  const int error = pthread_create(&id, nullptr, &DetectorThread::Entry, thread.get());
  if (error != 0) return OsError(error);  // `thread` releases everything here
  thread.release();                       // the thread owns it now
  pthread_detach(id);
  return running;
}

std::string DetectorThreadName(std::string_view model_id, std::string_view site_id) {
  std::string name = "Detector for ";
  name += model_id;
  name += " on ";
  name += site_id;
  return name;
}

std::string OsThreadName(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  size_t end = 0;
  while (end < name.size()) {
    const size_t length = std::max<size_t>(1, Utf8SequenceLength(name, end));
    if (end + length > kOsThreadNameBytes) break;
    end += length;
  }
  return std::string(name.substr(0, end));
}

}  // namespace ostrel
