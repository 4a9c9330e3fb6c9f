// Output gain control (module word "drc1_agc_drc2"): per output, a peak
// compressor toward a target, a downward expander for quiet signals, a slow
// boost for quiet speech that rises only while the noise suppressor reports
// voice, and a final ceiling. The gain ramps sample by sample inside a frame;
// the peak detector also looks ahead into the synthesis overlap ring.
#ifndef CANTORIX_QEMO_GAIN_CONTROL_H
#define CANTORIX_QEMO_GAIN_CONTROL_H

#include <cstdint>

#include "context.h"

namespace qemo {

constexpr int32_t kAgcBoostFloorQ16 = 0x00FF0000;  // boost x 256 in Q16: 255.0

}  // namespace qemo

struct qemoug_agc_state {
  int16_t mode;             // 0 apply, 1 compute only, 2 bypass
  int16_t hop;
  // Peak hold (32 ms = 4 frames).
  int32_t held_peak;
  int32_t peak_since;       // largest peak since the hold began
  int16_t hold_count;
  // Compressor.
  int32_t target;           // sample scale
  int32_t target_scale;     // 255, or word 1 when above 256 (gain x scale / 256)
  // Expander.
  int32_t knee;
  int32_t floor_point;
  int32_t min_gain_256;     // 1/256
  int32_t slope_q15;        // (256 - min) << 15 / (knee - floor)
  // Boost.
  int16_t has_boost;
  int32_t log_max_boost_q10, log_unity_q10, log_low_q10, log_high_q10;
  int32_t log_slope_q15;
  int32_t boost_q16;        // boost x 256, Q16; never below kAgcBoostFloorQ16
  int32_t peak_gate;
  int32_t vad_gate_q15;
  int32_t attack_q15, release_q15;  // per frame
  int32_t vad_q15;          // written by the frame before each call
  // Ceiling.
  int32_t ceiling;          // sample scale
  int32_t ceiling_scale;    // 256, or word 12 when above 256
  int16_t limiter_off;      // full-scale target and ceiling, scale 255, no boost
  // Gain ramp.
  int32_t gain_q15;         // gain reached at the end of the last frame (may exceed 1)
  int32_t ramp_q15;         // 32767 / hop
};

namespace qemo {

// One frame of one output: samples (hop, changed in place in mode 0) and the
// output's synthesis overlap ring (samples still to be added by later frames).
void agc_process(qemoug_agc_state& st, int16_t* samples, const int16_t* ring, int32_t ring_len);

}  // namespace qemo

// Module entry points (context level): one state per output below the number
// of beams whose block exists. A block too short, a mode other than 0..2, a
// target or ceiling below 1, or a boost stage with zero attack or release
// time fails the initialisation.
extern "C" {
int qemoug_drc1_agc_drc2_tx_init(qemoug_context* ctx);
}

namespace qemo {
struct SynthesisRecord;
// One frame of one output: its synthesised samples and its synthesis record
// (whose overlap ring holds what later frames will still add).
void qemoug_group_agc(qemoug_context* ctx, qemoug_agc_state* st, SynthesisRecord* rec, int16_t* samples);
// Frame step of output i (frame_body.cpp): sets the voice-activity input
// from the output's noise suppressor, runs the frame, hands the boost gain
// on.
void agc_slot_group(qemoug_context* ctx, int output, SynthesisRecord* rec, int16_t* samples);
}  // namespace qemo

#endif  // CANTORIX_QEMO_GAIN_CONTROL_H
