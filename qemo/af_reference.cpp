// Echo canceller, reference side: band and per-bin activity, per-bin
// exponents, history renormalisation and store, the stereo sum/difference
// cascade, the peak counters and the clipping hold.
#include <cantorix/qemoug_arith.h>

#include "af_arith.h"
#include "af_state.h"

namespace qemo {
namespace {

// Each reference bin's peak is multiplied by this Q15 factor when the peak counter has run out and
// the band is active. exponent_track also uses it to test whether a decayed peak would fall below
// the new magnitude.
constexpr int32_t kRefPeakDecayQ15 = 26541;

// Band level and activity; returns false when the long band is inactive
// (every per-bin activity is then 0 and nothing per bin is measured).
bool band_activity(qemoug_af_filter_state* a, qemoug_af_ref_state* r, const int16_t* x, int16_t exponent) {
  const int32_t l = a->l;
  // The filter's mag_e array is borrowed here for the reference magnitudes. exponent_track reads
  // them next, so nothing may write mag_e between the two calls.
  int16_t* mag = a->mag_e;
  for (int32_t k = 0; k < l; ++k) {
    // scratch holds the spectrum brought down by the block exponent. to_bin_exponent later
    // rewrites bins 1..l-2 at their own exponents, and store_reference stores the result.
    a->scratch[k] = {shift16_sat(x[2 * k], -exponent), shift16_sat(x[2 * k + 1], -exponent)};
    mag[k] = magnitude_rounded_wrap16(a->scratch[k].re, a->scratch[k].im);
  }
  int64_t energy = 0;
  // Only the interior bins count, so DC and the last bin are left out. Because the sum is doubled,
  // both branches below give a level of about sqrt(Σ mag²).
  for (int32_t k = 1; k < l - 1; ++k) energy += 2 * static_cast<int64_t>(mag[k]) * mag[k];
  int32_t level;
  // Small energies are shifted by 8 before the root and by 4 after it, which keeps precision.
  // Large ones are rounded down by 16 bits first. For example, ten bins of magnitude 100 give
  // energy 200000, round_q16 makes that 3, and af_sqrt_q15(3) ≈ 313, close to sqrt(100000) ≈ 316.
  if (energy >= kMax32) {
    level = kMax16;
  } else if (energy < 32768) {
    level = af_sqrt_q15(static_cast<int32_t>(energy >> 8)) >> 4;
  } else {
    level = af_sqrt_q15(static_cast<int32_t>(round_q16(energy)));
  }
  // band_peak is the larger of the new level and the decayed old peak, so it falls at most by
  // band_peak_decay per frame.
  const int32_t decayed = mul_q15_round32(a->band_peak, a->band_peak_decay);
  a->band_peak = static_cast<int16_t>(level > decayed ? level : decayed);
  const int32_t p = a->band_peak;
  const int32_t step = r->activity_step;
  // A frame is active only if the peak exceeds 32, the level passes the block threshold, and the
  // level is not too far below the peak.
  if (p > 32 && level > a->level_threshold && level >= mul_q16_round(p, 4094)) {
    // Activity rises by two steps per active frame and saturates at 16 bits.
    r->band_activity = sat16(int32_t{r->band_activity} + 2 * step);
    r->band_activity_noreset = sat16(int32_t{r->band_activity_noreset} + 2 * step);
  } else {
    // The no-reset measure always falls by one step to a floor of 0. Without the decay flag,
    // band_activity drops straight to 0 instead.
    const int32_t fallen = r->band_activity_noreset - step;
    r->band_activity_noreset = static_cast<int16_t>(fallen > 0 ? fallen : 0);
    const int32_t band = r->band_activity - step;
    r->band_activity = static_cast<int16_t>(r->decay_on_silence != 0 && band > 0 ? band : 0);
  }
  // With the band silent, per-bin activity is cleared and no per-bin measurement is made.
  // filter_update likewise clears it and skips adaptation when band_activity is 0.
  if (r->band_activity == 0) {
    for (int32_t k = 0; k < l; ++k) r->activity[k] = 0;
    return false;
  }
  // Per bin: active when the bin stands out of its ~150 Hz neighbourhood and
  // of the microphone's normaliser, and the neighbourhood is loud enough.
  const int32_t o = a->bins_per_hz_q15 / 219;
  for (int32_t i = 1; i < l - 1; ++i) {
    // Starting at -kMax16 lets any magnitude replace u. The window is clamped to the interior bins
    // 1..l-2.
    int32_t u = -kMax16;
    const int32_t from = i - o < 1 ? 1 : i - o, to = i + o > l - 2 ? l - 2 : i + o;
    for (int32_t j = from; j <= to; ++j) u = mag[j] > u ? mag[j] : u;
    const int32_t e = r->exponent[i];
    // The normaliser is brought to this spectrum's scale by the bin exponent, and left shifts
    // saturate.
    const int64_t norm = e < 0 ? shl64_sat(a->norm[i], -e) : shr64(a->norm[i], e);
    // For example, with u = 6400 and a shifted normaliser of 1600, the threshold is max(100, 50) =
    // 100. A bin at 120 is then active if bin_threshold < 6400.
    const int64_t threshold = (u >> 6) > (norm >> 5) ? (u >> 6) : (norm >> 5);
    if (mag[i] > threshold && a->bin_threshold < u) {
      r->activity[i] = sat16(int32_t{r->activity[i]} + 2 * step);
    } else {
      const int32_t fallen = r->activity[i] - step;
      r->activity[i] = static_cast<int16_t>(fallen > 0 ? fallen : 0);
    }
  }
  return true;
}

// Per-bin exponents follow each bin's peak; toward more headroom only once
// the peak counter has run out.
void exponent_track(const qemoug_af_filter_state* a, qemoug_af_ref_state* r) {
  const int32_t l = a->l;
  const int16_t* mag = a->mag_e;
  // The mark and the changes are cleared each frame, so they only report moves made in this frame.
  r->change_mark = 0;
  for (int32_t k = 0; k < l; ++k) r->exp_change[k] = 0;
  if (r->peak_counter == 0) {
    for (int32_t k = 0; k < l; ++k) {
      r->exp_change[k] = static_cast<int16_t>(af_peak_norm(r->peak[k]) - r->exponent[k]);
      if (r->band_activity > 0) r->peak[k] = static_cast<int16_t>(mul_q15_round32(r->peak[k], kRefPeakDecayQ15));
    }
    // Setting the mark to the history length lets qemoug_af_max_ref_peak_counter_mono hold off the
    // next general renormalisation for that many frames.
    r->change_mark = r->taps;
  }
  for (int32_t k = 0; k < l; ++k) {
    // The floor keeps every peak positive, even for a silent bin.
    const int32_t c = sat16(int32_t{mag[k]} + kAfMagnitudeFloor);
    if (r->peak[k] < c) {
      r->peak[k] = static_cast<int16_t>(c);
      r->exp_change[k] = static_cast<int16_t>(af_peak_norm(c) - r->exponent[k]);
      r->change_mark = r->taps;
    } else if (decayed_peak(mul_q15_round32(r->peak[k], kRefPeakDecayQ15)) < c) {
      r->change_mark = r->taps;
    }
  }
  // Exponents move only after every bin's change is known. to_bin_exponent reads both the new
  // exponent and exp_change.
  for (int32_t k = 0; k < l; ++k) r->exponent[k] = static_cast<int16_t>(r->exponent[k] + r->exp_change[k]);
}

// The spectrum at per-bin exponents; a bin whose exponent moved has its
// stored taps shifted with it.
void to_bin_exponent(qemoug_af_filter_state* a, qemoug_af_ref_state* r, const int16_t* x, int16_t exponent) {
  const int32_t l = a->l, m = a->m;
  for (int32_t i = 1; i < l - 1; ++i) {
    // Bins 0 and l-1 keep the block-scaled values written by band_activity.
    const int32_t n = r->exponent[i] - exponent;
    a->scratch[i] = {shift16_sat(x[2 * i], n), shift16_sat(x[2 * i + 1], n)};
    const int32_t change = r->exp_change[i];
    // The stored history is shifted by the same change so that old and new entries share one
    // scale. The shift wraps rather than saturates.
    if (change == 0) continue;
    // In a single-band block m equals l, so every bin uses the long history with tl taps.
    cplx16* taps = i < m ? r->history_long + i * a->tl : r->history_short + (i - m) * a->ts;
    const int32_t count = i < m ? a->tl : a->ts;
    for (int32_t j = 0; j < count; ++j) {
      taps[j] = {shift16_wrap(taps[j].re, change), shift16_wrap(taps[j].im, change)};
    }
  }
}

void store_reference(const qemoug_af_filter_state* a, qemoug_af_ref_state* r) {
  const int32_t l = a->l, m = a->m;
  // The write slot is pos_long/pos_short, which advance_positions moves back by one after each
  // filter frame. As a result, af_cdot reads history[pos + j] as the entry j frames old.
  for (int32_t k = 0; k < m; ++k) r->history_long[k * a->tl + a->pos_long] = a->scratch[k];
  // A single-band block carves no short history.
  if (a->single_band) return;
  for (int32_t k = m; k < l; ++k) r->history_short[(k - m) * a->ts + a->pos_short] = a->scratch[k];
}

}  // namespace

void af_reference_steps(qemoug_context*, const int16_t* spectrum, qemoug_af_filter_state* a,
                        qemoug_af_ref_state* r, int16_t exponent) {
  // In far-end silence only the activity measure stops early: exponents,
  // history and its write position go on every frame.
  band_activity(a, r, spectrum, exponent);
  // This runs even when band_activity returned false, because the magnitudes are computed before
  // that early return.
  exponent_track(a, r);
  // This must follow exponent_track and precede store_reference, which stores the scratch spectrum
  // it produces.
  to_bin_exponent(a, r, spectrum, exponent);
  store_reference(a, r);
}

}  // namespace qemo

using namespace qemo;

extern "C" {

void qemoug_af_reference_process_mono(qemoug_context* ctx, const int16_t*, const int16_t* spectrum,
                                      qemoug_af_filter_state* a, qemoug_af_ref_state* r, int16_t exponent) {
  af_reference_steps(ctx, spectrum, a, r, exponent);
}

void qemoug_af_reference_process_stereo(qemoug_context* ctx, const int16_t* ref_samples, const int16_t* spectrum1,
                                        const int16_t* spectrum2, qemoug_af_filter_state* a1,
                                        qemoug_af_filter_state* a2, qemoug_af_ref_state* r1,
                                        qemoug_af_ref_state* r2, int16_t exponent) {
  // Without the cascade, only the first reference state runs, and a2 and r2 are not touched.
  if (!a1->stereo_cascade) {
    qemoug_af_reference_process_mono(ctx, ref_samples, spectrum1, a1, r1, exponent);
    return;
  }
  // Sum and difference, formed in 32 bits before halving so that neither
  // wraps; both runs read the same spectrum buffer.
  const int32_t bins = a1->l;
  int16_t* s = &a1->sumdiff[0].re;
  // For example, 30000 + 30000 = 60000, and halving gives 30000. The difference of 30000 and
  // -30000 halves to 30000 as well.
  for (int32_t k = 0; k < 2 * bins; ++k) s[k] = static_cast<int16_t>((int32_t{spectrum1[k]} + spectrum2[k]) >> 1);
  // The sum drives a1/r1 and the difference drives a2/r2. The buffer is refilled between the two
  // calls.
  af_reference_steps(ctx, s, a1, r1, exponent);
  for (int32_t k = 0; k < 2 * bins; ++k) s[k] = static_cast<int16_t>((int32_t{spectrum1[k]} - spectrum2[k]) >> 1);
  af_reference_steps(ctx, s, a2, r2, exponent);
}

void qemoug_af_check_psl(qemoug_context* ctx, const int16_t* mic_samples, qemoug_af_filter_state* a,
                         const qemoug_af_ref_state* r) {
  bool clipped = false;
  for (int32_t n = 0; n < ctx->hop && !clipped; ++n) {
    const int32_t v = mic_samples[n];
    // -32768 counts as 32767, so a threshold of 32767 is never exceeded.
    clipped = (v < 0 ? (v == kMin16 ? kMax16 : -v) : v) > a->clip_threshold;
  }
  if (clipped && r->band_activity_noreset > 0) {
    const int32_t longest = (a->tl > a->ts ? a->tl : a->ts) + 1;
    // For example, a no-reset activity of 16384 with a longest filter of 100 taps gives 16384 ×
    // 101 >> 15 = 50 frames. filter_update skips adaptation for that many frames.
    a->clip_hold = static_cast<int16_t>(mul_q15(r->band_activity_noreset, longest));
    return;
  }
  // Without clipping, the hold counts down by one per call.
  if (a->clip_hold > 0) --a->clip_hold;
}

void qemoug_af_dic_peak_counter_mono(qemoug_context*, qemoug_af_ref_state* r1) { --r1->peak_counter; }

void qemoug_af_dic_peak_counter_stereo(qemoug_context* ctx, const qemoug_af_filter_state* a2,
                                       qemoug_af_ref_state* r1, qemoug_af_ref_state* r2) {
  qemoug_af_dic_peak_counter_mono(ctx, r1);
  if (a2->stereo_cascade) qemoug_af_dic_peak_counter_mono(ctx, r2);
}

void qemoug_af_update_prm_peak_counter_mono(qemoug_context*, qemoug_af_filter_state* a,
                                            const qemoug_af_ref_state* r1) {
  // The copy lets mic_exponent_track see this counter reach 0, so microphone and reference
  // renormalise in the same frame.
  a->peak_counter_copy = r1->peak_counter;
}

void qemoug_af_update_prm_peak_counter_stereo(qemoug_context* ctx, qemoug_af_filter_state* a1,
                                              qemoug_af_filter_state* a2, const qemoug_af_ref_state* r1,
                                              const qemoug_af_ref_state* r2) {
  qemoug_af_update_prm_peak_counter_mono(ctx, a1, r1);
  if (a1->stereo_cascade) qemoug_af_update_prm_peak_counter_mono(ctx, a2, r2);
}

void qemoug_af_max_prm_peak_counter_mono(qemoug_context*, const qemoug_af_filter_state* a,
                                         qemoug_af_ref_state* r1) {
  // A microphone exponent change also holds off the next renormalisation.
  if (a->mic_change_mark > r1->peak_counter) r1->peak_counter = a->mic_change_mark;
}

void qemoug_af_max_prm_peak_counter_stereo(qemoug_context* ctx, const qemoug_af_filter_state* a1,
                                           const qemoug_af_filter_state* a2, qemoug_af_ref_state* r1,
                                           qemoug_af_ref_state* r2) {
  qemoug_af_max_prm_peak_counter_mono(ctx, a1, r1);
  if (a1->stereo_cascade) qemoug_af_max_prm_peak_counter_mono(ctx, a2, r2);
}

void qemoug_af_max_ref_peak_counter_mono(qemoug_context*, qemoug_af_ref_state* r1) {
  if (r1->change_mark > r1->peak_counter) r1->peak_counter = r1->change_mark;
}

void qemoug_af_max_ref_peak_counter_stereo(qemoug_context* ctx, const qemoug_af_filter_state* a1,
                                           qemoug_af_ref_state* r1, qemoug_af_ref_state* r2) {
  qemoug_af_max_ref_peak_counter_mono(ctx, r1);
  if (a1->stereo_cascade) qemoug_af_max_ref_peak_counter_mono(ctx, r2);
}

}  // extern "C"
