// Runs the calling thread at SCHED_RR for a scope, at the chain's own
// priority, so that a test bounding how long a call takes measures the call
// and not how long a loaded machine kept the thread from running (threads
// it starts meanwhile inherit the policy). Needs what the chains need: root
// or CAP_SYS_NICE.
#ifndef CANTORIX_TESTS_SUPPORT_REALTIME_THREAD_H
#define CANTORIX_TESTS_SUPPORT_REALTIME_THREAD_H

#include <pthread.h>
#include <sched.h>

namespace cantorix_test {

class RealTimeThread {
 public:
  explicit RealTimeThread(int priority = 50) {
    saved_ok_ = pthread_getschedparam(pthread_self(), &saved_policy_, &saved_param_) == 0;
    sched_param param{};
    param.sched_priority = priority;
    ok_ = saved_ok_ && pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
  }
  ~RealTimeThread() {
    if (ok_) pthread_setschedparam(pthread_self(), saved_policy_, &saved_param_);
  }
  RealTimeThread(const RealTimeThread&) = delete;
  RealTimeThread& operator=(const RealTimeThread&) = delete;
  bool ok() const { return ok_; }

 private:
  bool saved_ok_ = false, ok_ = false;
  int saved_policy_ = SCHED_OTHER;
  sched_param saved_param_{};
};

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_REALTIME_THREAD_H
