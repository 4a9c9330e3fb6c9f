// Echo canceller (module word `af`): the subband canceller that removes the
// board's playback from every microphone before the beams are formed. Per
// frame and bin, a short complex adaptive filter runs over the recent
// reference spectra of that bin and its echo estimate is subtracted from the
// microphone spectrum in place.
//
// Block 25 words: af_block.h.
//
// Scales: every reference and microphone bin carries its own exponent that
// follows the bin's peak, so small bins keep their precision in 16 bits. The
// coefficients relate the two scales and are shifted whenever either
// exponent moves. Peak counters let an exponent move toward more headroom
// only after a whole history of frames without any change.
#ifndef CANTORIX_QEMO_AF_STATE_H
#define CANTORIX_QEMO_AF_STATE_H

#include <cantorix/qemoug_arith.h>

#include <cstdint>

#include "af_block.h"
#include "context.h"
#include "fixed_point.h"

namespace qemo {

// Peaks track |X| + 127: the floor keeps a silent bin's exponent finite.
constexpr int32_t kAfMagnitudeFloor = 127;

// A bin still near its peak (its magnitude above the decayed peak) holds
// the peak counter. The decayed peak is compared at no less than the
// magnitude floor: a silent bin (bin 0 always is) sits at the floor and
// would otherwise hold the counter forever, so no exponent could ever take
// back headroom after a loud stretch.
constexpr int32_t decayed_peak(int32_t decayed) { return decayed > kAfMagnitudeFloor ? decayed : kAfMagnitudeFloor; }

// The exponent a peak allows: its normalisation count (at least 1 counted).
inline int af_peak_norm(int32_t peak) { return __s16norms_fast1(peak > 1 ? peak : 1); }

// Quantities derived from the context and block 25.
struct AfDerived {
  int16_t l, m;          // bins cancelled; bins of the long band
  int16_t tl, ts;        // taps of the long and the short band
  int16_t t;             // frame duration, Q15 seconds
  int16_t r;             // frame ratio against 8 ms, Q15
  int16_t f, h;          // step-control gather lengths of the two bands
  int16_t g;             // step-length correction, Q15
  int16_t mu;            // step word x g
  int16_t first;         // first estimated bin: max(1, bins(lower edge) - 1)
  bool two_band;
};

// The number of bins below f Hz (62.5 Hz per bin at every rate).
int16_t af_bins(const qemoug_context* ctx, int32_t hz);
// A length in ms as Q15 seconds, and as an even tap count above its frames.
int32_t af_q_ms(int32_t ms);
int16_t af_taps(int32_t ms, int32_t t);
// Refuses (false) a block the canceller cannot run; fills d otherwise.
bool af_derive(const qemoug_context* ctx, const BlockRef& b, AfDerived* d);

}  // namespace qemo

struct qemoug_af_ref_state {
  qemo::cplx16* history_long;   // m bins x tl taps, the taps of a bin contiguous
  qemo::cplx16* history_short;  // (l - m) x ts; null in a single-band block
  int16_t* peak;             // decaying peak of |X| + 127 per bin
  int16_t* exp_change;       // this frame's exponent change per bin
  int16_t* exponent;         // per-bin exponent
  int16_t* activity;         // per-bin activity, Q15
  int16_t band_activity;     // long-band activity, Q15
  int16_t band_activity_noreset;
  int16_t activity_step;     // 32767 / tl
  int16_t taps;              // tl
  int16_t change_mark;       // tl when an exponent changed this frame
  int16_t peak_counter;
  int16_t decay_on_silence;  // flag kAfDecayInSilence
};

struct qemoug_af_filter_state {
  qemo::cplx16* coef;           // m x tl, then (l - m) x ts
  qemo::cplx16* y1;             // estimate from the newest half of the taps
  qemo::cplx16* y2;             // estimate from the older taps
  qemo::cplx16* scratch;        // reference at per-bin exponents / input copy
  qemo::cplx32* xcorr;          // per bin and lag (step control only)
  int32_t* lag_sum;          // per-lag sums, max(f, h) / 4
  qemo::cplx16* ymic;           // microphone at per-bin exponents
  qemo::cplx16* sumdiff;        // stereo cascade: reference sum / difference
  qemo::cplx16* stage;          // stereo cascade: first stage's output
  int16_t* smooth_y;         // output guard envelopes, block scale
  int16_t* smooth_e;
  int16_t* norm;             // normaliser P per bin
  int16_t* mic_peak;
  int16_t* mag_y;            // |Y| per bin, true scale
  int16_t* mag_e;            // |E| (guard) or |X| (reference side) per bin
  int16_t* mic_exponent;
  int16_t* mic_exp_change;

  int16_t tl, ts, band_edge_hz, first_bin_one_based, l_minus_1, l;
  int16_t pos_long, pos_short;  // history write positions
  int16_t mode, f, h, sc_period, sc_countdown;
  int16_t two_stage_long, two_stage_short, change_value, peak_counter_copy, mic_change_mark, guard_on;
  int16_t lower_bins, m, single_band;
  int16_t stereo_cascade, step_control, clip_hold, plain_error, l_again;
  int16_t clip_threshold, level_threshold, bin_threshold, mu;
  int16_t c, c_cap, c_prev;
  int16_t ratio_q12, norm_decay, t, norm_floor;
  int32_t energy_y, energy_e, energy_x;
  int16_t band_peak_decay, band_peak;
  int16_t bins_per_hz_q15, smoothing, mu_c;
  int16_t first;             // first estimated bin (zero-based)
};

extern "C" {
int qemoug_tx_af_init(qemoug_context* ctx);
qemoug_af_ref_state* af_reference_init(qemoug_context* ctx, int32_t upper_hz, int32_t edge_hz, int32_t long_ms,
                                       int32_t short_ms, int32_t decay_flag);
qemoug_af_filter_state* af_filter_init(qemoug_context* ctx, const int16_t* block, int32_t stereo);

void qemoug_af_reference_process_mono(qemoug_context* ctx, const int16_t* ref_samples, const int16_t* spectrum,
                                      qemoug_af_filter_state* a, qemoug_af_ref_state* r, int16_t exponent);
void qemoug_af_reference_process_stereo(qemoug_context* ctx, const int16_t* ref_samples, const int16_t* spectrum1,
                                        const int16_t* spectrum2, qemoug_af_filter_state* a1,
                                        qemoug_af_filter_state* a2, qemoug_af_ref_state* r1,
                                        qemoug_af_ref_state* r2, int16_t exponent);
void qemoug_af_check_psl(qemoug_context* ctx, const int16_t* mic_samples, qemoug_af_filter_state* a,
                         const qemoug_af_ref_state* r);

void qemoug_af_dic_peak_counter_mono(qemoug_context* ctx, qemoug_af_ref_state* r1);
void qemoug_af_dic_peak_counter_stereo(qemoug_context* ctx, const qemoug_af_filter_state* a2,
                                       qemoug_af_ref_state* r1, qemoug_af_ref_state* r2);
void qemoug_af_update_prm_peak_counter_mono(qemoug_context* ctx, qemoug_af_filter_state* a,
                                            const qemoug_af_ref_state* r1);
void qemoug_af_update_prm_peak_counter_stereo(qemoug_context* ctx, qemoug_af_filter_state* a1,
                                              qemoug_af_filter_state* a2, const qemoug_af_ref_state* r1,
                                              const qemoug_af_ref_state* r2);
void qemoug_af_max_prm_peak_counter_mono(qemoug_context* ctx, const qemoug_af_filter_state* a,
                                         qemoug_af_ref_state* r1);
void qemoug_af_max_prm_peak_counter_stereo(qemoug_context* ctx, const qemoug_af_filter_state* a1,
                                           const qemoug_af_filter_state* a2, qemoug_af_ref_state* r1,
                                           qemoug_af_ref_state* r2);
void qemoug_af_max_ref_peak_counter_mono(qemoug_context* ctx, qemoug_af_ref_state* r1);
void qemoug_af_max_ref_peak_counter_stereo(qemoug_context* ctx, const qemoug_af_filter_state* a1,
                                           qemoug_af_ref_state* r1, qemoug_af_ref_state* r2);

void qemoug_af_process_frame_mono(qemoug_context* ctx, int16_t* in, int16_t* out, qemoug_af_filter_state* a,
                                  qemoug_af_ref_state* r, int16_t* exponent, int16_t* exponent_copy);
void qemoug_af_process_frame_stereo(qemoug_context* ctx, int16_t* in, int16_t* out, qemoug_af_filter_state* a1,
                                    qemoug_af_filter_state* a2, qemoug_af_ref_state* r1, qemoug_af_ref_state* r2,
                                    int16_t* exponent, int16_t* exponent_copy);
void qemoug_af_process_frame_static(qemoug_context* ctx, int16_t* in, int16_t* out, qemoug_af_filter_state* a,
                                    qemoug_af_ref_state* r, int16_t* exponent, int16_t* exponent_copy);
}

namespace qemo {

// The frame's whole echo step (frame_body.cpp): counters, reference side,
// every microphone in place on its own spectrum and exponent, counters.
void af_echo_cancel(qemoug_context* ctx, int16_t* ref_base);

// Inside the module: the reference side's per-reference steps and the
// coherence step control (each in its own file).
void af_reference_steps(qemoug_context* ctx, const int16_t* spectrum, qemoug_af_filter_state* a,
                        qemoug_af_ref_state* r, int16_t exponent);
void af_step_control(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, const int16_t* error);

// The band (history, taps, write position, coefficients) of one bin.
struct AfBand {
  const cplx16* history;
  cplx16* coef;
  int32_t taps, pos;
};
AfBand af_band_of(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, int32_t k);

}  // namespace qemo

#endif  // CANTORIX_QEMO_AF_STATE_H
