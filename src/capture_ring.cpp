/*
 * Owns the float storage of the PortAudio ring buffer; Init rejects any count that is not a power
 * of two.
 */
#include "capture_ring.h"

namespace cantorix {

bool CaptureRing::Init(std::int32_t floats) {
  Release();
  if (floats <= 0 || (floats & (floats - 1)) != 0) return false;
  storage_.assign(static_cast<std::size_t>(floats), 0.0f);
  return PaUtil_InitializeRingBuffer(&ring_, sizeof(float), floats, storage_.data()) == 0;
}

void CaptureRing::Release() {
  // Points the ring at no storage before that storage is freed.
  PaUtil_InitializeRingBuffer(&ring_, sizeof(float), 0, nullptr);
  std::vector<float>().swap(storage_);
}

}  // namespace cantorix
