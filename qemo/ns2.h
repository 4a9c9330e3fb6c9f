// Noise suppressor (`ns2`): one instance per output whose block 42 + i
// exists. Minimum-statistics noise estimate per band, a signal-to-noise
// measure per channel turned into a smoothed millibel gain with look-ahead
// and floors, optional comfort noise, and a voice-activity value that the
// output gain control reads. Runs in split mode: three engine frames give a
// spectrum of twice the resolution, at one frame of delay.
#ifndef CANTORIX_QEMO_NS2_H
#define CANTORIX_QEMO_NS2_H

#include <cstdint>

#include "context.h"

extern "C" {
int qemoug_ns2_init(qemoug_context* ctx);
int qemoug_ns2_process_frame(qemoug_context* ctx, qemoug_ns2_state* st, int16_t* in, int16_t* in_exp,
                             int16_t* out, int16_t* out_exp, int32_t output);
int16_t qemoug_ns2_get_vad(const qemoug_ns2_state* st);

// Extras the frame pipeline does not use.
int32_t qemoug_ns2_get_noise_level_mb(const qemoug_ns2_state* st, int16_t* out, int32_t first, int32_t last);
int32_t qemoug_ns2_get_noise_level1(const qemoug_ns2_state* st, int32_t* out, int32_t first, int32_t last);
int32_t qemoug_ns2_set_adapt_freeze(qemoug_ns2_state* st, const int32_t* values, int32_t mode);
int32_t qemoug_ns2_set_suppress_band(qemoug_ns2_state* st, const int32_t* values);
int32_t qemoug_ns2_set_es_activity(qemoug_ns2_state* st, int32_t active);
int32_t random_fix_reset(qemoug_ns2_state* st);
int32_t qemoug_ns2_eq_init_imitation(void);
}

namespace qemo {
struct SynthesisRecord;
// The frame step (frame_body.cpp): output i in place on its spectrum
// record; returns the voice activity.
int16_t ns2_slot_process(qemoug_context* ctx, int output, SynthesisRecord* rec);
}  // namespace qemo

#endif  // CANTORIX_QEMO_NS2_H
