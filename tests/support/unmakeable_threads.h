#ifndef CANTORIX_TESTS_SUPPORT_UNMAKEABLE_THREADS_H
#define CANTORIX_TESTS_SUPPORT_UNMAKEABLE_THREADS_H

// Tests of the paths where a thread cannot be made (as under resource
// exhaustion) make every new thread ask for a default stack of 15/16 of the
// address range: more than any process can map on a 32- or 64-bit target,
// so pthread_create fails with EAGAIN. A fixed size such as 2^46 works on
// 64-bit targets only: a 32-bit size_t truncates it to 0, which
// pthread_attr_setstacksize refuses, and the usual stack stays in force.

#include <pthread.h>

#include <cstddef>

namespace cantorix_test {

// Sets the process's default thread stack to the unmappable size.
inline void MakeThreadsUnmakeable() {
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, ~std::size_t(0) << (sizeof(std::size_t) * 8 - 4));
  pthread_setattr_default_np(&huge);
  pthread_attr_destroy(&huge);
}

// While alive, no new thread can be made; the default attributes in force
// before come back when it ends.
class ThreadsUnmakeable {
 public:
  ThreadsUnmakeable() {
    saved_ = pthread_getattr_default_np(&usual_) == 0;
    MakeThreadsUnmakeable();
  }
  ~ThreadsUnmakeable() {
    if (!saved_) return;
    pthread_setattr_default_np(&usual_);
    pthread_attr_destroy(&usual_);
  }
  ThreadsUnmakeable(const ThreadsUnmakeable&) = delete;
  ThreadsUnmakeable& operator=(const ThreadsUnmakeable&) = delete;

 private:
  pthread_attr_t usual_;
  bool saved_ = false;
};

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_UNMAKEABLE_THREADS_H
