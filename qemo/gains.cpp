// Input and output gains (Q11) over whole frame buffers.
#include "fixed_point.h"
#include "frame_body.h"

namespace {
constexpr int16_t kUnityQ11 = 2048;
}

extern "C" void qemoug_apply_gain_at_inouts(qemoug_context*, int16_t* samples, int16_t gain_q11, int32_t count) {
  if (gain_q11 == kUnityQ11 || count <= 0) return;
  for (int32_t i = 0; i < count; ++i) samples[i] = qemo::apply_q11(samples[i], gain_q11);
}
