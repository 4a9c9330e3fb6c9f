#ifndef CANTORIX_SRC_CAPTURE_RING_H
#define CANTORIX_SRC_CAPTURE_RING_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pa_ringbuffer.h"

namespace cantorix {

// The hand-over of captured float samples from the sound system's thread to
// a capture node's worker thread: a lock-free ring buffer of 32-bit floats
// with its storage, and the polling fetch of whole blocks that both device
// capture nodes use.
//
// Threads: Init and Release while neither side runs; Write on the one
// capture-side thread; FetchBlock on the worker thread.
class CaptureRing {
 public:
  // Storage of `floats` elements; false (nothing kept) when that count is
  // not a power of two.
  bool Init(std::int32_t floats);
  void Release();

  // Capture side: returns the floats written; the rest did not fit.
  std::int32_t Write(const float* samples, std::int32_t count) {
    return PaUtil_WriteRingBuffer(&ring_, samples, count);
  }

  std::int32_t ReadAvailable() const { return PaUtil_GetRingBufferReadAvailable(&ring_); }

  // Worker side: a block of `floats` samples (as bytes), taken once that
  // many are readable. Polls every `poll`; stop_requested() is asked before
  // the first look and after every sleep, and a true answer returns the
  // block zero-filled. *read_lost gets the floats missing from a read (0
  // with a single reader).
  template <typename StopFn>
  std::string FetchBlock(std::int32_t floats, std::chrono::microseconds poll, StopFn&& stop_requested,
                         std::int32_t* read_lost) {
    std::string block(static_cast<std::size_t>(floats) * sizeof(float), '\0');
    *read_lost = 0;
    if (stop_requested()) return block;
    for (;;) {
      if (PaUtil_GetRingBufferReadAvailable(&ring_) >= floats) {
        *read_lost = floats - PaUtil_ReadRingBuffer(&ring_, block.data(), floats);
        return block;
      }
      std::this_thread::sleep_for(poll);  // restarts itself when interrupted
      if (stop_requested()) return block;
    }
  }

 private:
  PaUtilRingBuffer ring_;
  std::vector<float> storage_;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CAPTURE_RING_H
