// Weighted overlap-add filter bank (module word `synanal`): hop new samples
// per channel and frame, a 2N-tap prototype window folded to N samples, an
// N-point real FFT (N = 2 x hop) into N/2 bins 62.5 Hz apart; one block
// exponent per channel group; synthesis by inverse FFT, the same window and
// overlap-add.
#ifndef CANTORIX_QEMO_SYNANAL_H
#define CANTORIX_QEMO_SYNANAL_H

#include <cstdint>

#include "context.h"

namespace qemo {

// One input channel.
struct AnalysisRecord {
  int16_t* spectrum;       // N/2 bins of (re, im), then room for one more
  int16_t* transform;      // the same buffer, as the FFT's workspace
  int16_t* history;        // the last 2N samples, written in whole hops
  const int16_t* window;   // rising half of the prototype, Q15
  int16_t peak;            // largest magnitude of the folded frame
  int16_t exponent;        // spectrum = transform of the input x 2^exponent
  int16_t fill;            // next write position in the history
};

// One output channel.
struct SynthesisRecord {
  int16_t* spectrum;       // N/2 + 2 bins of (re, im)
  int16_t* transform;      // the same buffer
  int16_t* ring;           // inverse-FFT blocks of the last four frames
  const int16_t* window;
  int16_t exponent;
  int16_t* tail;           // N/2 samples carried to the next frame
  int16_t ring_pos;        // slot of the newest block in the ring
};

// Frame rates and sizes.
struct RateSizes {
  int16_t rate_hz, hop, fft_size, fft_order;
  const int16_t* window;
};
// The sizes of a rate, or null for a rate the filter bank does not run.
const RateSizes* rate_sizes(int32_t rate_hz);

// Active bins for a processed bandwidth (0 = the full band).
int16_t active_bins_for(int32_t bandwidth_hz, int32_t fft_size, int32_t rate_hz);

}  // namespace qemo

extern "C" {
// Analyses `count` channels (marks 0x4000 / 0x2000 in count are ignored).
void qemoug_group_analysis(qemoug_context* ctx, qemo::AnalysisRecord* group, int16_t** channels, int32_t count);
// Synthesises every output whose channel pointer is not null.
void qemoug_tx_group_synthesis(qemoug_context* ctx, qemo::SynthesisRecord* group, int16_t** channels,
                               int32_t count);
void internal_synthesis(qemoug_context* ctx, qemo::SynthesisRecord* rec, int16_t* out);
}

#endif  // CANTORIX_QEMO_SYNANAL_H
