// One 8 ms frame through the engine: conditioning, analysis, the modules in
// their fixed order, synthesis and the output stages.
#ifndef CANTORIX_QEMO_FRAME_BODY_H
#define CANTORIX_QEMO_FRAME_BODY_H

#include <cstdint>

#include "context.h"

namespace qemo {

// Beam record flags read by the frame.
constexpr int32_t kBeamHasReferenceBeam = 0x10;
constexpr int32_t kBeamSwitchedOff = 0x800;

// Always succeeds; mic and ref are changed in place.
int process_frame_body(qemoug_context* ctx, int16_t* mic, int16_t* ref, int16_t* out);

}  // namespace qemo

extern "C" {
// x = x * gain >> 11 with saturation; nothing when the gain is unity (2048)
// or the count is not positive.
void qemoug_apply_gain_at_inouts(qemoug_context* ctx, int16_t* samples, int16_t gain_q11, int32_t count);
}

#endif  // CANTORIX_QEMO_FRAME_BODY_H
