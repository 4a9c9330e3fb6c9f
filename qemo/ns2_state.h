// The noise suppressor's records: its frequency layout, the per-output
// shared buffers and constants, and the per-instance state. Shared by the
// files that build and run it.
#ifndef CANTORIX_QEMO_NS2_STATE_H
#define CANTORIX_QEMO_NS2_STATE_H

#include <cstdint>

#include "context.h"
#include "ns2_math.h"

namespace qemo {

constexpr int kNs2MaxLookAhead = 6;
constexpr int kNs2MaxBandRuns = 6;   // (width, count) pairs of a layout, ended by (0, 0)
constexpr int32_t kNs2WindowMinimumStart = 19000;

// Bins grouped into bands of widening width. Counts and edges in bins of
// the split-mode spectrum (K bins of rate / 2N Hz).
struct Ns2Layout {
  int16_t runs[kNs2MaxBandRuns + 1][2];  // (width, bands) ... (0, 0)
  int32_t bands;           // B
  int32_t bands_upper;     // BU: bands up to U
  int32_t bands_split;     // BE: bands up to E
  int32_t bands_4k;        // B4
  int32_t upper_edge;      // U
  int32_t split_edge;      // E
};

// Per-output buffers of one output's instance: the mode-1 output, the
// split-mode work spectrum and the aligned history are distinct arrays, so
// the split never overwrites its own input.
struct Ns2Buffers {
  int16_t* scratch_out;    // mode 1 output: N/2 complex + 2
  int16_t* work;           // split-mode spectrum, K complex
  int16_t* aligned;        // three aligned frames, 3 x N/2 complex
  int16_t* delayed;        // look-ahead output spectrum, K complex
  int16_t* chan_work;      // per channel: level, then measure ζ, then gain (mB)
  int16_t* chan_level;     // per channel level
  int16_t* chan_gain;      // per channel linear factor
  int16_t* zsum;           // isolation scratch
  int16_t* median;         // median scratch (window)
};

// Time constants of the 8 ms frame (in brackets in the comments: n = 8).
struct Ns2Constants {
  int16_t flux_smooth;        // 16375
  int16_t ratio_slow;         // 4919
  int16_t ratio_fast;         // 7378
  int16_t floor_fall;         // 31928
  int16_t floor_rise;         // 32
  int16_t rise_smooth;        // 28369
  int16_t rise_long;          // 16770
  int16_t rise_long_in;       // 504
  int16_t rise_hold;          // 3 frames
  int16_t speech_track;       // 4851
  int16_t speech_decay;       // 271
  int16_t speech_hold;        // 62 frames
  int16_t tone_keep_mb;       // lin2mb(27553^n)
  int16_t tone_new_mb;        // lin2mb(32767 - 27553^n)
  int16_t shape_keep_mb;      // lin2mb(30047^n)
  int16_t shape_new_mb;       // lin2mb(32767 - 30047^n)
  int16_t shape_release_mb;   // lin2mb(h)
  int16_t shape_attack_mb;    // lin2mb((32767 - h) 32768 / h)
  int16_t isolation_reach;    // 9 channels
  int16_t startup_frames;     // 26
};

}  // namespace qemo

// What lives in the context's two shared slots of an output.
struct qemoug_ns2_shared {
  union {
    qemo::Ns2Buffers buffers;
    qemo::Ns2Constants constants;
  };
};

struct qemoug_ns2_state {
  qemoug_ns2_shared* buffers_record;
  qemoug_ns2_shared* constants_record;
  int16_t vad;
  int16_t mode;
  int16_t split;
  int16_t half_bins;  // N/2

  // Layout.
  int32_t rate, K, B, BU, BE, B4, CH, U, E, low_bin, frame_ms, window_ms;
  int16_t* band_start;    // B + 1 bin indices
  int16_t* bin_band;      // K: band of each bin
  int16_t* chan_band;     // CH: band of each channel
  int16_t runs[qemo::kNs2MaxBandRuns + 1][2];

  // Block words as applied (ns2_block.h); levels in mB.
  int32_t low_edge_hz;
  int32_t floor1_mb;             // floor curve 1 offset
  int32_t no_speech_mb;          // extra attenuation without speech
  int32_t low_freq_limit_mb;     // 0: no low-frequency extra attenuation
  int32_t floor_mb;              // absolute gain floor
  int32_t coupled_limit_mb;      // limit of the gain-coupled floor offset
  int32_t knee1, slope1, knee2, slope2;  // noise-dependent floor: knees normalised (mB), slopes Q15
  int32_t noise_floor_limit_mb;  // limit of the noise-dependent floor
  int32_t spread_mb;             // spread of the floor across bands
  int32_t noise_window_ms, short_window_ms, long_window_ms;
  int32_t transient_on;          // 1: the transient path runs
  int32_t transient_weight;
  int32_t transient_mb;          // transient path attenuation
  int32_t transient_level_q15;   // transient path level, linear
  int32_t comfort_threshold_q15;
  int32_t comfort_mode;          // 0 off, 1 fill attenuated bins, 2 replace
  int32_t tone_db;               // > 0 tone protection, < 0 noise shaping, 0 off

  // Per bin (K).
  int16_t* mag;
  int16_t* level;
  int32_t* env;
  int32_t* env_smooth;
  // Per band (B).
  int16_t* noise;
  int16_t* cand;
  int16_t* held;
  int16_t* held_count;
  int16_t* noise_smooth;
  int16_t* noise_spread;
  int16_t* win_min;
  int16_t* hold1;
  int16_t* hold2;
  int16_t* s1;
  int16_t* s2;
  int16_t* s3;
  int16_t* band_level;  // P
  int16_t* lambda;
  // Per channel (CH).
  int16_t* chan_hold;

  // Spectral change indicator.
  int32_t flux;
  int32_t ratio[3], ratio_floor[3];
  // Rise detector.
  int32_t rise;
  int32_t rise_level[3], rise_ref[3], rise_long[3], rise_count[3], rise_hold[3];
  // Noise estimate.
  int32_t bias_mb, window_now, subwin_len, subwin_count;
  int16_t a_mb, c_mb, a_start_mb, c_start_mb;
  int32_t decay_lin;
  int16_t decay_mb;
  int32_t startup, frames;
  int32_t es_flag[2];
  // Band indices of 200 ... 3500 Hz in bins.
  int32_t bin200, bin300, bin500, bin600, bin1000, bin1200, bin2000, bin2500, bin3000, bin3500;

  // Look-ahead and gain rule.
  int32_t K3, median_len, history_len;
  int16_t* gain_prev;        // CH, initial -16000
  int16_t* zeta_hist;        // history_len x CH
  int32_t hist_pos;
  int16_t* delay_spec;       // K3 x K complex
  int16_t* delay_exp;        // K3
  int16_t* delay_marks;      // K3 x K (tone marks or shaping offsets)
  int32_t delay_pos;
  int16_t* curve1;
  int16_t* curve2;
  int16_t* curve3;
  int16_t* nu;               // K comfort-noise amplitude
  int32_t nu_shift;
  int32_t psi, psi_decay_mb;
  int32_t rho, phi, rho_mb, phi_mb, phi_rest_mb;
  int32_t cn_scale;
  uint32_t random;
  // Tone protection / noise shaping.
  int16_t* tone_level;       // K: T
  int16_t* marks;            // K: tone marks or shaping offsets (current)
  int16_t* shaping;          // K: shaping offsets o_k
  int32_t tone_distance, shape_phase;

  // Transient path (transient_on): its own measure ζ2 against S2, histories of ζ2,
  // energy and F over history_len frames, the frame classes, the speech
  // reference and the score; per channel its smoothed gains and limits.
  int16_t* zeta2;            // CH, current
  int16_t* zeta2_hist;       // history_len x CH
  int16_t* energy_hist;      // history_len
  int16_t* flux_hist;        // history_len
  int32_t tr_pos;
  int16_t class_hist[7];
  int32_t speech_ref;        // Q16
  int32_t speech_hold;
  int32_t tr_score, tr_long_hold, tr_short_hold;
  int32_t tr_activity;       // a_t
  int32_t tr_weight;         // ω
  int16_t* tr_gain;          // CH: Γ' smoothed
  int16_t* tr_limit;         // CH
  int16_t* tr_median;        // CH: the median measure before isolation
  uint8_t* tr_mask;          // CH isolation marks (also scratch of the main rule)
  int16_t* tr_scratch;       // CH

  // Split mode.
  int16_t* history;          // 3 x N/2 complex
  int16_t history_exp[3];
  int32_t phase;
  int16_t work_exp;
  int16_t scratch_exp;
};

namespace qemo {

// Layout and curves (ns2_config.cpp), shared with the tests.
int32_t ns2_bins_of(int32_t hz, int32_t K, int32_t rate);
void ns2_band_layout(int32_t window_ms, int32_t K, int32_t bins_4k, int32_t upper, int32_t split,
                     Ns2Layout* out);
void ns2_curve_build(const int16_t* record, int32_t rate, int32_t K, int16_t* out);
void ns2_band_average(const int16_t* curve, const int16_t runs[][2], int16_t* out);
void ns2_time_constants(int32_t n, Ns2Constants* c);
int32_t ns2_level_decay(int32_t smoothing_q15, int32_t n);
qemoug_ns2_state* ns2_instance_init(qemoug_context* ctx, const BlockRef& b, int output);

// Split mode (ns2_split.cpp).
void ns2_qmf_split(qemoug_ns2_state* st, const int16_t* in, int16_t in_exp, int16_t* aligned, int16_t* out,
                   int16_t* out_exp);
void ns2_qmf_sum(const int16_t* work, int32_t half_bins, int16_t* out);

// Frame halves.
void ns2_estimate(qemoug_ns2_state* st, const int16_t* work, int16_t exp);     // steps 3 to 11
void ns2_tone_or_shape(qemoug_ns2_state* st);                                  // step 12
void ns2_gain_rule(qemoug_ns2_state* st, int32_t gain_input);                  // step 13
void ns2_look_ahead(qemoug_ns2_state* st, const int16_t* work, int16_t exp, int16_t* delayed,
                    int16_t* delayed_exp);                                     // step 14
void ns2_linear_gains(qemoug_ns2_state* st);                                   // step 15
void ns2_apply_gains(qemoug_ns2_state* st, int16_t* spec, int16_t* exp);       // steps 16, 17
int16_t random_fix(qemoug_ns2_state* st);

// Shared steps of the gain rule (ns2_gain.cpp).
int32_t ns2_median(int16_t* values, int32_t n);  // sorts values
void ns2_isolation_mask(const qemoug_ns2_state* st, const int16_t* zeta, int16_t* z, uint8_t* isolated);
void ns2_remove_isolated(qemoug_ns2_state* st, int16_t* zeta);
int32_t ns2_smooth_gain(const qemoug_ns2_state* st, int32_t u, int32_t g);

// Transient path (ns2_transient.cpp): the frame's measure and energy (after
// the channel measure), then its gains and limits (inside the gain rule).
void ns2_transient_measure(qemoug_ns2_state* st, const int16_t* work, int16_t exp);
void ns2_transient_gains(qemoug_ns2_state* st, const int16_t* zeta);

// The buffers of an instance.
inline Ns2Buffers& ns2_buffers(qemoug_ns2_state* st) { return st->buffers_record->buffers; }
inline const Ns2Constants& ns2_constants(const qemoug_ns2_state* st) { return st->constants_record->constants; }

}  // namespace qemo

#endif  // CANTORIX_QEMO_NS2_STATE_H
