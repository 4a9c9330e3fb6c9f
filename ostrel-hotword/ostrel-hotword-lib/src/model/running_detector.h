// What starting a model on an audio site gives back: a running detector
// thread, reached only through its sensitivity channel and its end, and the
// callback it calls for every detection. Both model kinds return it from
// `HotwordModel::start`; the controller keeps one per started detector.
#ifndef OSTREL_HOTWORD_MODEL_RUNNING_DETECTOR_H
#define OSTREL_HOTWORD_MODEL_RUNNING_DETECTOR_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ostrel-hotword-lib/src/channel/channel.h"

namespace ostrel {

// Called on the detector thread with (batch id, confidence) of a detection.
using DetectionCallback = std::function<void(uint64_t, float)>;

// The end of one detector thread, which any number of threads may wait for.
class DetectorEnd {
 public:
  // Blocks until the thread has ended. Returns at once when called on the
  // detector thread itself (from its callback), which cannot wait for itself.
  void wait() const;
  // As wait, but gives up after `timeout`; whether the thread has ended.
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool ended() const;
  // Whether the caller is this detector's thread.
  bool is_current_thread() const;

  // Used by the thread itself.
  void mark_running_on_this_thread();
  void mark_ended();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_cv_;
  bool ended_ = false;         // guarded by mutex_
  bool has_thread_ = false;    // guarded by mutex_
  std::thread::id thread_;     // guarded by mutex_
};

struct RunningDetector {
  std::string name;                   // the full name (the OS name may be shorter)
  std::shared_ptr<DetectorEnd> end;
  Sender<float> sensitivity_sender;   // one sensitivity per message
  float sensitivity = 0.0f;           // the sensitivity the thread started with
};

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_MODEL_RUNNING_DETECTOR_H
