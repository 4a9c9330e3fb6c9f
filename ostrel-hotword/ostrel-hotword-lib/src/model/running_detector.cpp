/*
 * Records one detector thread's identity and its end under a single mutex. mark_ended wakes every
 * waiter, while waits made from the detector thread itself return at once instead of deadlocking.
 */
#include "ostrel-hotword-lib/src/model/running_detector.h"

namespace ostrel {

void DetectorEnd::wait() const {
  std::unique_lock lock(mutex_);
  // Before mark_running_on_this_thread has run, even the detector thread blocks here.
  if (has_thread_ && thread_ == std::this_thread::get_id()) return;
  ended_cv_.wait(lock, [&] { return ended_; });
}

bool DetectorEnd::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  if (has_thread_ && thread_ == std::this_thread::get_id()) return ended_;
  return ended_cv_.wait_for(lock, timeout, [&] { return ended_; });
}

bool DetectorEnd::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool DetectorEnd::is_current_thread() const {
  std::lock_guard lock(mutex_);
  return has_thread_ && thread_ == std::this_thread::get_id();
}

void DetectorEnd::mark_running_on_this_thread() {
  std::lock_guard lock(mutex_);
  has_thread_ = true;
  thread_ = std::this_thread::get_id();
}

void DetectorEnd::mark_ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  // Notifies after unlocking, so woken waiters need not block on the mutex again.
  ended_cv_.notify_all();
}

}  // namespace ostrel
