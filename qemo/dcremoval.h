// DC removal (`dcremoval`): a one-pole high-pass per channel, one state for
// the microphones and one for the references.
#ifndef CANTORIX_QEMO_DCREMOVAL_H
#define CANTORIX_QEMO_DCREMOVAL_H

#include <cstdint>

#include "context.h"

namespace qemo {

enum DcMode : int16_t { kDcFilter = 0, kDcTrackOnly = 1, kDcOff = 2 };

// Words of the blocks 23 (microphones) and 24 (references).
enum DcWord : int {
  kDcModeWord = 0,   // a DcMode
  kDcCutoffHz = 1,
  kDcBlockWords = 2,
};

struct dcremoval_state {
  int16_t mode;
  int16_t pole_q15;          // c
  int16_t gain_q15;          // g, about (1 + c) / 2
  struct {
    int16_t scaled_in;       // previous x / 2
    int16_t out;             // previous y
  } channel[kMaxMics];
};

// Pole and gain from the cutoff; false for a cutoff outside 10..500 Hz or a
// mode outside 0..2.
bool dcremoval_setup(int32_t rate_hz, dcremoval_state* st, const BlockRef& blk);

}  // namespace qemo

extern "C" {
void qemoug_dcremove(qemoug_context* ctx, qemo::dcremoval_state* st, int16_t** channels, int32_t count);
}

#endif  // CANTORIX_QEMO_DCREMOVAL_H
