// Beamformer (module word "mardns"): per beam, steered microphone spectra are
// combined bin by bin over microphone subsets (minimum-power choice or a plain
// average), followed by two optional suppressors and, after post-processing,
// by links that borrow the lowest and highest bins from other beams.
//
// Internal to the engine. Spectra are int16_t arrays of (real, imaginary)
// pairs, N/2 bins 62.5 Hz apart (complex_bins.h).
#ifndef CANTORIX_QEMO_BEAMFORMER_H
#define CANTORIX_QEMO_BEAMFORMER_H

#include <cstdint>

#include "complex_bins.h"
#include "context.h"

namespace qemo {

// Words of one beam's record in block 2 (record b starts at word
// 1 + b x kBeamRecordWords); the words not named are not read.
enum BeamRecordWord : int {
  kRecFlags = 0,        // kMardns* flags below
  kRecLinks = 1,        // low byte: low link, high byte: high link (beam numbers from 1, 0 none)
  kRecMicMask = 2,      // microphones of the beam; in pass-through the microphone's number
  kRecRefMicMask = 3,   // microphones of the reference beam
  kRecSubsets = 6,      // low byte: subsets of the beam, high byte: of the reference beam
  kRecLoBin = 13,       // lowest processed bin (at least 1)
  kRecHiBin = 14,       // bins below it are processed (at most N/2 - 2)
  kBeamRecordWords = 25,
};

// Words of a beam's suppressor block (7 + b); the words not named are not
// read. Frequencies become bins of 62.5 Hz by truncating division.
enum NlpWord : int {
  kNlpThresholdQ15 = 1,   // above 32763: the nonlinear suppressor is off
  kNlpLfFloor = 3,        // F = w x w >> 15; above 32763: the low-frequency suppressor is off
  kNlpLfLowEdgeHz = 7,
  kNlpLfRefStartHz = 8,
  kNlpLfRefEndHz = 9,
  kNlpBlockWords = 10,
};

struct mardns_subset {
  int16_t mask;   // microphones of the subset
  int16_t limit;  // a candidate only for bins below this
  int16_t mics;   // popcount of mask
};

// One side of a beam: the beam itself or its reference beam.
struct mardns_part {
  int32_t mic_mask;            // microphones taking part
  int16_t mic_count;           // popcount of mic_mask
  int16_t mean_recip_q15;      // 32767 / mic_count
  int16_t subset_count;        // subset 0 is the default, never a candidate
  int16_t count_recip_q15;     // 32767 / subset_count
  int16_t mode;                // 0 average, 1 least power, 2 phase sum, 3 vector sum
  mardns_subset* subsets;      // subset_count entries
  const int16_t* steer[kMaxMics];  // per microphone a steering table, null = unsteered
};

// Buffers shared by every beam of one instance.
struct mardns_shared {
  int16_t bins;                     // N/2
  int16_t mics;
  int16_t beams;
  int16_t* const* steered;          // one steered spectrum per microphone
  int16_t* subset_avg;              // one bin's average per subset (pairs)
  int16_t* choice;                  // per-bin subset choice, null unless a beam shares it
  int16_t* const* last_mics;        // microphone spectra of the frame being formed
};

// Flags of a beam record.
constexpr int16_t kMardnsModeMask = 0x3;
constexpr int16_t kMardnsHasRefBeam = 0x10;
constexpr int16_t kMardnsSuppressors = 0x20;
constexpr int16_t kMardnsPassThrough = 0x400;
constexpr int16_t kMardnsSwitchedOff = 0x800;
constexpr int16_t kMardnsRefSharesChoice = 0x1000;

}  // namespace qemo

struct qemoug_mardns_state {
  qemo::mardns_shared* shared;
  int16_t flags;
  int8_t low_link;   // 1-based beam number, 0 = none
  int8_t high_link;  // 1-based beam number, 0 = none
  // High-link ramp, fixed at init: bins [ramp_start, ramp_end) mix toward the
  // linked beam with a weight growing by ramp_step_q15 per bin.
  int16_t ramp_start;
  int16_t ramp_end;
  int16_t ramp_step_q15;
  int16_t ramp_min_magnitude;  // 1: keep the weaker of own and linked bin
  int16_t pass_mic;            // single-microphone pass-through: its number
  int16_t lo;                  // first processed bin (>= 1)
  int16_t hi;                  // bins below hi are processed
  qemo::mardns_part beam;
  qemo::mardns_part ref;
  // Nonlinear suppressor.
  int16_t nlp_threshold_q15;   // above 32763: off
  int16_t* nlp_gain_q15;       // N/2 per-bin gains; null without suppressors
  // Low-frequency suppressor.
  int16_t lf_floor_q15;        // above 32763: off
  // Bins: the low band is [lo, lf_low_band_end), the reference band
  // [lf_ref_band_start, lf_ref_band_end); the gain returns to unity across
  // [lf_low_band_end, lf_ref_band_start).
  int16_t lf_low_band_end;
  int16_t lf_ref_band_start;
  int16_t lf_ref_band_end;
};

namespace qemo {

// Forms beam and reference beam of one frame. Returns 2 when a reference beam
// was formed, else 1. Every bin not formed is zero, so nothing of an earlier
// beam stays in the shared output buffers.
int mardns_form(const qemoug_mardns_state& st, const int16_t* const* mic, int16_t* beam,
                int16_t* refbeam);

// The two suppressors; modify beam (and reference beam when the beam has one)
// in place. mic: the unsteered microphone spectra.
void mardns_nlp(qemoug_mardns_state& st, const int16_t* const* mic, int16_t* beam, int16_t* refbeam);
void mardns_lfnlp(const qemoug_mardns_state& st, const int16_t* const* mic, int16_t* beam,
                  int16_t* refbeam);

// Beam links over the output spectra of all beams (out[i] of beam i).
void mardns_link_beams(qemoug_mardns_state* const* states, int beams, int16_t* const* out);

// |z| ~ max(|re|, |im|) + 0.417 min(|re|, |im|), at least 1.
int32_t mardns_magnitude(cplx16 z);

// Floor of the square root.
uint32_t mardns_isqrt(uint64_t v);

}  // namespace qemo

// Module entry points (context level).
extern "C" {
int qemoug_mardns_init(qemoug_context* ctx);
// One beam of one frame from the microphone spectra; 2 when a reference beam
// was formed, else 1.
int qemoug_mardns(qemoug_context* ctx, qemoug_mardns_state* st, int16_t* const* mic, int16_t* beam,
                  int16_t* refbeam);
void qemoug_mardns_nlp(qemoug_context* ctx, qemoug_mardns_state* st, int16_t* const* mic, int16_t* beam,
                       int16_t* refbeam);
void qemoug_mardns_lfnlp(qemoug_context* ctx, qemoug_mardns_state* st, int16_t* const* mic, int16_t* beam,
                         int16_t* refbeam);
}

namespace qemo {
// Frame steps of beam i and the links after all beams (frame_body.cpp).
int32_t mardns_slot_flags(const qemoug_context* ctx, int beam);
void mardns_slot_form(qemoug_context* ctx, int beam, int16_t* const* mic, int16_t* beam_spec, int16_t* ref_spec);
void mardns_slot_nlp(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_spec);
void mardns_slot_lfnlp(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_spec);
void mardns_slot_links(qemoug_context* ctx);
}  // namespace qemo

#endif  // CANTORIX_QEMO_BEAMFORMER_H
