// Per-output equaliser (`eq`): one Q11 gain per bin, built once from the
// points of the output's block.
#ifndef CANTORIX_QEMO_EQ_H
#define CANTORIX_QEMO_EQ_H

#include <cstdint>

#include "context.h"

namespace qemo {

struct eq_state {
  int16_t* gains_q11;  // N/2 gains, 2048 = unity
};

// Builds the N/2 gains of a block whose length word is above 2; false for
// points out of order or beyond half the sample rate, or a length beyond
// the image.
bool eq_build_curve(eq_state* st, int32_t fft_size, const BlockRef& blk);

}  // namespace qemo

extern "C" {
void qemoug_eq_process_frame(qemoug_context* ctx, int16_t* spectrum, const int16_t* gains_q11, int32_t bins);
}

#endif  // CANTORIX_QEMO_EQ_H
