// Beam level indicator (module word "bli"): per output, the power in a
// weighted band, a short-window level and a slowly tracking background, all in
// centi-decibels (100 per dB of power; -14400 = no signal). The background can
// be frozen while a wake word is spoken, so the talker does not raise it.
#ifndef CANTORIX_QEMO_BEAM_LEVELS_H
#define CANTORIX_QEMO_BEAM_LEVELS_H

#include <cstdint>

#include "context.h"

namespace qemo {

constexpr int32_t kNoSignalCdb = -14400;

// Words of the level block (58).
enum LevelWord : int {
  kLevelBandLoHz = 0,        // the weighted band: [lo, hi) in bins of 62.5 Hz
  kLevelBandHiHz = 1,
  kLevelHistoryMs = 2,       // frames kept (ms / 8)
  kLevelWindowMs = 3,        // the level's window, at most the history
  kLevelWeightLoQ15 = 4,     // weight of the band's lowest bin, rising linearly to ...
  kLevelWeightHiQ15 = 5,     // ... this at its highest
  kLevelRiseCdb = 6,         // background rise and fall per frame (not negative)
  kLevelFallCdb = 7,
  kLevelBackgroundMs = 8,    // the background's window, at most the history
  kLevelBlockWords = 9,
};

struct bli_output {
  int64_t* history;      // NH band powers, oldest at the write index
  int64_t newest_power;
  int32_t level_cdb;
  int32_t background_cdb;
  int32_t rise_cdb;      // per frame
  int32_t fall_cdb;      // per frame
};

}  // namespace qemo

struct qemoug_bli_state {
  int16_t lo, hi;           // band bins [lo, hi)
  int16_t weight_lo_q15;    // weight of bin lo
  int16_t weight_step_q15;  // added per bin above lo
  int16_t level_frames;     // NL
  int16_t history_frames;   // NH
  int16_t background_frames;  // NB
  int16_t level_window_cdb;   // cdB(32767 / NL)
  int16_t background_window_cdb;  // cdB(32767 / NB)
  int16_t outputs;
  int32_t freeze_frames;    // background tracking paused while > 0
  int16_t starting;         // 1 until the level window has filled once
  int16_t start_count;
  int16_t write_index;
  qemo::bli_output out[qemo::kMaxOutputs];
};

namespace qemo {

// cdB of a power relative to 2^31 - 1 (a Q12 polynomial log2); 0 or less
// gives -14400. Powers beyond 31 bits are scaled down first, 301 cdB per
// halving, so no sum needs to wrap.
int32_t bli_power_to_cdb(int64_t power);
// cdB of a value relative to 32768.
int32_t bli_value_to_cdb(int32_t value);
// Q12 log2(x / 32768) of x in [0x3FFF, 0x7FFF].
int32_t bli_log2_poly(int32_t x);

// One frame over the output spectra (spectrum[i] with exponent[i]) of the
// outputs whose bit is set in active_mask.
void bli_calc(qemoug_bli_state& st, const int16_t* const* spectrum, const int16_t* exponent,
              uint32_t active_mask);

// Stops background tracking for ms / 8 frames (ms > 0). The count replaces
// a running freeze's, so a freeze shorter than a frame ends one early.
void bli_freeze(qemoug_bli_state& st, int32_t ms);

}  // namespace qemo

// Module entry points (context level).
extern "C" {
int qemoug_bli_init(qemoug_context* ctx);
}

namespace qemo {
struct SynthesisRecord;
// One frame over the output spectrum group (spectra and exponents).
void qemoug_bli_calc(qemoug_context* ctx, SynthesisRecord* group, uint32_t active_mask);
// The frame step (frame_body.cpp) and the freeze behind its entry point.
void bli_slot_calc(qemoug_context* ctx, uint32_t active_mask);
void bli_slot_freeze(qemoug_context* ctx, int32_t ms);
}  // namespace qemo

#endif  // CANTORIX_QEMO_BEAM_LEVELS_H
