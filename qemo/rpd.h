// Channel delay line (`rpd`): delays the references (positive delay) or the
// microphones (negative delay) by a whole number of samples so that the
// playback reference lines up with its echo in the microphones.
#ifndef CANTORIX_QEMO_RPD_H
#define CANTORIX_QEMO_RPD_H

#include <cstdint>

#include "context.h"

namespace qemo {

struct rpd_state {
  int16_t delay;        // samples at the frame's rate; the sign picks the group
  int16_t write_pos;    // multiple of hop
  int16_t ring_len;     // (frames + 1) x hop
  int16_t channels;     // channels of the delayed group
  int16_t* ring;        // ring_len samples per delayed channel
  int16_t* out;         // hop samples per delayed channel
};

}  // namespace qemo

extern "C" {
void qemoug_apply_rpd(qemoug_context* ctx, int16_t* mic, int16_t* ref, int16_t** new_mic, int16_t** new_ref);
}

#endif  // CANTORIX_QEMO_RPD_H
