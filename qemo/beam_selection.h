// Beam multiplexer (module word "mux"): follows the beam whose level above
// background is highest (with a switching threshold and a hold time), mixes
// all outputs, delayed by a look-back, into one channel whose gains
// cross-fade toward the chosen beam, and keeps a history of its decisions,
// delayed like the audio, so callers learn which beam the mixed output holds.
#ifndef CANTORIX_QEMO_BEAM_SELECTION_H
#define CANTORIX_QEMO_BEAM_SELECTION_H

#include <cstdint>

#include "beam_levels.h"

namespace qemo {

// Words of the multiplexer block (59).
enum MuxWord : int {
  kMuxCrossfadeMs = 0,
  kMuxLookbackMs = 1,        // at least one frame
  kMuxThresholdCdb = 2,      // switching threshold above the chosen beam
  kMuxInitialBeam = 3,       // an output number
  kMuxHoldMs = 4,            // below 9: one frame
  kMuxBlockWords = 5,
};

struct mux_output {
  int16_t* delay;            // look-back frames x hop samples
  int16_t target;            // 1 for the chosen beam
  int32_t gain_q15;          // cross-fade gain
  int32_t held_cdb;          // held level above background
  int32_t prev_held_cdb;     // held level of the previous frame
  int32_t hold_count;        // frames left before a falling level is followed
};

}  // namespace qemo

struct qemoug_mux_state {
  int16_t hop;
  int16_t outputs;
  int16_t gain_step_q15;     // per sample: 32767 / cross-fade samples
  int16_t lookback_frames;   // F
  int16_t hold_frames;
  int16_t threshold_cdb;
  int16_t selected;
  int16_t initial;
  int32_t write_pos;         // in the delay lines, a multiple of hop
  int16_t* mixed;            // last mixed frame (hop samples)
  int16_t* multibeam;        // outputs x hop samples, for the multibeam call
  int16_t processed;         // the multibeam buffer holds this frame
  uint16_t* history;         // F words: selected << 8 | reported
  int16_t history_pos;
  qemo::mux_output out[qemo::kMaxOutputs];
};

namespace qemo {

// Beam decision of one frame from the level estimator's levels.
void mux_ctrl(qemoug_mux_state& mx, const qemoug_bli_state& bli, uint32_t active_mask);
// Mixes one frame of output samples (outputs x hop, planar).
void mux_rt(qemoug_mux_state& mx, const int16_t* samples);

// The history word that belongs to the mixed frame just output.
uint16_t mux_current_history(const qemoug_mux_state& mx);

// Held level of one output after its level above background (hold logic).
void mux_hold_level(mux_output& o, int32_t value_cdb, int32_t hold_frames);

}  // namespace qemo

// Module entry points (context level).
extern "C" {
int qemoug_mux_init(qemoug_context* ctx);
}

namespace qemo {
// Frame steps (frame_body.cpp) and the readouts behind the entry points.
void mux_slot_ctrl(qemoug_context* ctx, uint32_t active_mask);
void mux_slot_rt(qemoug_context* ctx, int16_t* out);
void mux_slot_bli_get(qemoug_context* ctx, int16_t* above, int16_t* level, int16_t* background, int16_t* held);
void mux_slot_bli_peak(qemoug_context* ctx, int16_t* out);
uint16_t mux_slot_history_word(const qemoug_context* ctx);
int16_t* mux_slot_multibeam_buffer(qemoug_context* ctx);
int16_t* mux_slot_crossfaded_frame(qemoug_context* ctx);
int16_t* mux_slot_processed_mark(qemoug_context* ctx);
}  // namespace qemo

#endif  // CANTORIX_QEMO_BEAM_SELECTION_H
