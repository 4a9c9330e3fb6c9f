// Adaptive post-processor (module word "adm"): per beam, cancels from the
// beam spectrum what is coherent with its reference beam (a spectrum that
// carries mostly interference), bin by bin, with a complex weight
// W = cross / power estimated from smoothed statistics
// (cross = beam x conj(reference), power = |reference|^2). How fast the
// statistics move is steered by per-bin direction counters: bins whose
// cross-spectrum looks like the talker freeze the weights, bins that look
// like interference adapt them. Optional stages follow: a per-bin post-gain,
// a gain limit against a fixed combination of beam and reference beam, and a
// post stage.
//
// Internal to the engine. Spectra are int16_t arrays of (real, imaginary)
// pairs (complex_bins.h).
#ifndef CANTORIX_QEMO_ADM_H
#define CANTORIX_QEMO_ADM_H

#include <cstdint>

#include "complex_bins.h"
#include "context.h"

namespace qemo::adm {

// Words of block 26 + i.
enum Word : int {
  kFlags = 0,
  kMode = 1,
  kSpacingMm = 2,
  kInputGainDb = 3,
  kSteerDeg = 5,
  kBandEdgeHz = 6,
  kStepMain = 7,
  kStepAlt = 8,
  kUpperHz = 9,
  kKind = 10,
  kPostShaping = 11,
  kLimitDepthDb = 14,
  kFloorF1Hz = 15,
  kFloorF2Hz = 16,
  kFloorL1Db = 17,
  kFloorL2Db = 18,
  kFloorMinDb = 19,
  kStageKind = 20,
  kStageHz = 21,
  kStageUpperDb = 22,
  kStageLowerDb = 23,
  kStageHangMs = 24,
  kStageFloorMs = 25,
  kBlockWords = 26,
};

// Flags (word 0).
constexpr int16_t kAltSet = 0x02;       // with kPerBinSet: the alternative slow set
constexpr int16_t kAlternate = 0x04;    // slow half only on alternate frames; weight cache
constexpr int16_t kTopFade = 0x08;      // top 16 adapted bins fade back to the beam
constexpr int16_t kPerBinSet = 0x10;
constexpr int16_t kFrozen = 0x40;       // adaptation off

// Modes (word 1).
enum Mode : int16_t {
  kProcess = 0,
  kProcessOutputBeam = 1,
  kOutputBeam = 2,
  kProcessOutputReference = 3,
  kOutputReference = 4,
};

constexpr int16_t kGainLimitOff = 96;   // word 14
constexpr int16_t kNoFloorBelowDb = -999;

// Post stage (word 20): its own record.
struct PostStage {
  int16_t kind;           // 0, 2, 3 or 4
  int16_t bins;           // the stage acts on bins below min(J, bins)
  int16_t hang_frames;    // word 24
  int16_t limit;          // word 25: a negative frame count (-64..0)
  int32_t upper_q15;      // word 22 as a linear factor on the floor, Q15
  int32_t lower_q15;      // word 23 likewise
  int32_t* power;         // per bin: smoothed magnitude sum, floor scale
  int16_t* hang;          // per bin: hangover counter (frames)
};

}  // namespace qemo::adm

struct qemoug_adm_state {
  int16_t mode, kind, flags;
  int16_t J;               // adapted bins (even)
  int16_t D;               // processed bins
  int16_t E;               // bins up to which the unprocessed beam passes
  int16_t b6;              // class-dependent steps below this bin
  int16_t b6_end;          // classes counted over [b6, b6_end)
  int16_t gain_q15;        // input gain (word 3)
  int32_t inv_gain_q14;    // 1 / gain, Q14
  int16_t step_q15;        // step of the slow set in use (word 7 or 8)
  bool steer_above_90;     // word 5 above 90 degrees
  bool use_cache;          // 0x04 without 0x10 and 0x02
  int32_t limit_q15;       // 10^(-depth / 20); 0 = no gain limit
  uint32_t frame;
  int16_t last_counts[3];  // target, neutral, interference of the last frame
  int16_t floor_exp;       // level floor = floor_m x 2^-floor_exp (spectrum convention)
  qemo::cplx32* fast_x; // per adapted bin
  int32_t* fast_p;
  qemo::cplx32* slow_x; // the slow set in use (main or alternative)
  int32_t* slow_p;
  qemo::cplx32* weight; // cached weights, Q15; null without the cache
  int8_t* counter;         // -127..127
  uint8_t* low_level;
  uint8_t* agrees;         // kind 13: the cross-spectrum agrees with the third table
  int32_t* beam_mag;       // |beam| x gain of the frame
  int16_t* floor_m;        // per adapted bin
  qemo::cplx16* d1;        // direction tables, adapted bins
  qemo::cplx16* d2;
  // Kind 13: the window around the talker's phase (from 13/16 to 5/4 of
  // it) in which the cross-spectrum agrees.
  qemo::cplx16* d3_lo;
  qemo::cplx16* d3_hi;
  qemo::cplx16* steer;     // steering phasor, D bins
  int16_t* post_gain_q12;  // kinds 11 and 13: N/2 gains
  int16_t* fixed;          // fixed combination, N/2 bins
  int16_t* work;           // the module's gained copy of the beam, N/2 bins
  int16_t* scratch_out;    // modes 1 and 3: output of the processing
  qemo::adm::PostStage* post;
};

extern "C" {
int qemoug_adm_init(qemoug_context* ctx);
void qemoug_adm_process_frame(qemoug_context* ctx, qemoug_adm_state* st, int16_t* beam, int16_t* ref,
                              int16_t* out, int16_t exponent);
void qemoug_adm_apply_nlgains(qemoug_context* ctx, qemoug_adm_state* st);
}

namespace qemo::adm {

// One instance from block words (bounded view); -1 when refused or when the
// allocation pass runs out of memory. Null *out in the sizing pass.
int adm_instance_init(qemoug_context* ctx, const BlockRef& blk, qemoug_adm_state** out);

// The per-bin level floor: every bin below J.
void MAL_Init(qemoug_context* ctx, const BlockRef& blk, qemoug_adm_state* st);
// The post stage's record, null when word 20 asks for none.
int adm_post_stage_init(qemoug_context* ctx, const BlockRef& blk, qemoug_adm_state* st);

// x dB (0 or less) as a linear Q15 factor.
int16_t db_to_lin(int32_t db);
// x dB (-96..+60) as a linear Q15 factor in 32 bits (above unity allowed).
int32_t db_to_lin32(int32_t db);
// a: Q15 half-turn (32768 = pi); results Q15.
int16_t sin_q15(int16_t a);
int16_t cos_q15(int16_t a);

// Bins of a frequency: t = (N << 15) / rate bins per Hz in Q15, rounded.
int32_t bin_of_hz(const qemoug_context* ctx, int32_t hz);
// Adapted bins for a spacing word at N/2 bins: the spatial-aliasing limit.
int32_t aliasing_bins(const qemoug_context* ctx, int32_t spacing_mm);

// Post stages and the post-gain (adm_post.cpp).
void post_gain_table_init(const qemoug_context* ctx, qemoug_adm_state* st, int16_t shaping_q15, int32_t phase_step);
void apply_post_gain_and_limit(const qemoug_adm_state* st, int16_t* out);
void update_post_gain(qemoug_adm_state* st, const int16_t* out);
void post_stage_levels(qemoug_adm_state* st, const int16_t* beam, const int16_t* ref, int16_t exponent);
void run_post_stage(const qemoug_adm_state* st, const int16_t* beam, const int16_t* ref, int16_t* out);

// The frame step of beam i (frame_body.cpp).
void adm_slot_process(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_beam_spec,
                      SynthesisRecord* out);

}  // namespace qemo::adm

#endif  // CANTORIX_QEMO_ADM_H
