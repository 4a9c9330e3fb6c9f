// Echo canceller, per microphone: exponents of the microphone bins, echo
// estimates from the reference history, the error, the normalised complex
// LMS update (optionally in two stages), the error choice, the return to the
// block exponent and the output guard.
#include <cantorix/qemoug_arith.h>

#include <cstring>

#include "af_state.h"

namespace qemo {
namespace {

constexpr int32_t kMicPeakDecayQ15 = 29490;
constexpr int32_t kGuardRatioQ15 = 29490;
constexpr int16_t kMaxBlockExponent = 6;

cplx16 sub(cplx16 a, cplx16 b) { return {wrap16(int32_t{a.re} - b.re), wrap16(int32_t{a.im} - b.im)}; }

cplx16 load(const int16_t* s, int32_t k) { return {s[2 * k], s[2 * k + 1]}; }
void store(int16_t* s, int32_t k, cplx16 v) {
  s[2 * k] = v.re;
  s[2 * k + 1] = v.im;
}

int16_t mag(cplx16 v) { return magnitude_rounded_wrap16(v.re, v.im); }

// Σ X[(pos + j) mod T] conj(W[j]) over taps [from, to): 32-bit sums (kept
// wrapping, as the fixed-point format has them), rounded to Q15 and wrapped.
cplx16 af_cdot(const AfBand& b, int32_t from, int32_t to) {
  int64_t re = 0, im = 0;
  for (int32_t j = from; j < to; ++j) {
    int32_t idx = b.pos + j;
    if (idx >= b.taps) idx -= b.taps;
    const cplx16 x = b.history[idx], w = b.coef[j];
    re += int64_t{x.re} * w.re + int64_t{x.im} * w.im;
    im += int64_t{w.re} * x.im - int64_t{x.re} * w.im;
  }
  return {wrap16(round_q15(wrap32(re))), wrap16(round_q15(wrap32(im)))};
}

// W[j] += X[(pos + j) mod T] u over the first count taps (wrapping adds).
void af_coef_update(const AfBand& b, cplx32 u, int32_t count) {
  for (int32_t j = 0; j < count; ++j) {
    int32_t idx = b.pos + j;
    if (idx >= b.taps) idx -= b.taps;
    const cplx16 x = b.history[idx];
    const cplx32 d = cmul_q15_round_sum({x.re, x.im}, u);
    b.coef[j] = {wrap16(b.coef[j].re + d.re), wrap16(b.coef[j].im + d.im)};
  }
}

// Keeps step x |error| below the limit, to within a factor of two.
qemoug_efloat prod_lim(qemoug_efloat s, int32_t error_mag, qemoug_efloat limit) {
  const EfloatParts d = efloat_split(__mul_fix_efloat(nullptr, error_mag, s));
  const EfloatParts l = efloat_split(limit), p = efloat_split(s);
  if (d.e < l.e) return s;
  const int32_t extra = d.m > l.m ? 1 : 0;
  return efloat_join(p.m, p.e - (d.e - l.e) - extra);
}

// The step applied along conj(error).
cplx32 step_vector(cplx16 e, qemoug_efloat pinv, qemoug_efloat s) {
  const qemoug_efloat g = __mul_efloat(nullptr, pinv, s);
  return {__mul_fix_efloat_fix(nullptr, e.re, g), __mul_fix_efloat_fix(nullptr, -int32_t{e.im}, g)};
}

bool long_band_bin(const qemoug_af_filter_state* a, int32_t k) { return k < a->m; }

// Last bin of the long band's estimate: M - 1 with a short band, M - 2 alone.
int32_t long_last(const qemoug_af_filter_state* a) { return a->single_band ? a->m - 2 : a->m - 1; }

void mic_exponent_track(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, const int16_t* s, int16_t exp) {
  const int32_t l = a->l;
  a->mic_change_mark = 0;
  for (int32_t k = 0; k < l; ++k) a->mic_exp_change[k] = 0;
  if (a->peak_counter_copy == 0) {
    for (int32_t k = 0; k < l; ++k) {
      a->mic_exp_change[k] = static_cast<int16_t>(af_peak_norm(a->mic_peak[k]) - a->mic_exponent[k] - 4);
      if (r->band_activity > 0) a->mic_peak[k] = mul_q15_round(a->mic_peak[k], kMicPeakDecayQ15);
    }
    a->mic_change_mark = a->change_value;
  }
  for (int32_t k = 0; k < l; ++k) {
    a->mag_y[k] = shift16_sat(mag(load(s, k)), -exp);
    const int32_t d = sat16(int32_t{a->mag_y[k]} + kAfMagnitudeFloor);
    if (a->mic_peak[k] < d) {
      a->mic_peak[k] = static_cast<int16_t>(d);
      a->mic_exp_change[k] = static_cast<int16_t>(af_peak_norm(d) - a->mic_exponent[k] - 4);
      a->mic_change_mark = a->change_value;
    } else if (decayed_peak(mul_q15_round(a->mic_peak[k], kMicPeakDecayQ15)) < d) {
      a->mic_change_mark = a->change_value;
    }
  }
  for (int32_t k = 0; k < l; ++k) a->mic_exponent[k] = static_cast<int16_t>(a->mic_exponent[k] + a->mic_exp_change[k]);
}

void mic_to_bin_exponent(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, const int16_t* s,
                         int16_t exp) {
  for (int32_t k = 1; k < a->l - 1; ++k) {
    const int32_t n = a->mic_exponent[k] - exp;
    a->ymic[k] = {shift16_sat(s[2 * k], n), shift16_sat(s[2 * k + 1], n)};
    const int32_t rho = r->exp_change[k], delta = a->mic_exp_change[k];
    if (rho < 0) {
      a->norm[k] = static_cast<int16_t>(a->norm[k] >> (-rho > 31 ? 31 : -rho));
    } else if (rho > 0) {
      a->norm[k] = rho >= af_peak_norm(a->norm[k]) ? int16_t{kMax16} : static_cast<int16_t>(a->norm[k] << rho);
    }
    if (rho == delta) continue;
    const AfBand b = af_band_of(a, r, k);
    for (int32_t j = 0; j < b.taps; ++j) {
      b.coef[j] = {shift16_wrap(b.coef[j].re, delta - rho), shift16_wrap(b.coef[j].im, delta - rho)};
    }
  }
}

void estimate_bin(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, int32_t k) {
  const AfBand b = af_band_of(a, r, k);
  const int32_t h = (b.taps >> 1) + 1;
  a->y1[k] = af_cdot(b, 0, h);
  a->y2[k] = af_cdot(b, h, b.taps);
}

void estimates(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, bool with_short_band) {
  for (int32_t k = a->first; k <= long_last(a); ++k) estimate_bin(a, r, k);
  if (!with_short_band || a->single_band) return;
  for (int32_t k = a->m; k < a->l; ++k) estimate_bin(a, r, k);
}

void plain_errors(const qemoug_af_filter_state* a, int16_t* o) {
  for (int32_t k = 0; k < a->l - 1; ++k) store(o, k, sub(sub(a->ymic[k], a->y1[k]), a->y2[k]));
}

void filter_update(qemoug_af_filter_state* a, qemoug_af_ref_state* r) {
  const int32_t l = a->l;
  if (r->band_activity == 0) {
    for (int32_t k = 0; k < l; ++k) r->activity[k] = 0;
    return;
  }
  if (a->clip_hold > 0) return;
  a->mu_c = static_cast<int16_t>(mul_q15_round32(a->mu, a->c));
  int32_t c4 = kMax16;
  for (int i = 0; i < 4; ++i) c4 = mul_q15_round32(c4, a->c);
  const int32_t q = mul_q15_round32(a->ratio_q12, mul_q15(a->mu, a->mu));
  const qemoug_efloat limit = __short2efloat(nullptr, mul_q15_round32(q, c4));

  // Normaliser: a decaying peak of the newest reference magnitude, with a
  // floor of 2 at the reference's per-bin scale.
  for (int32_t k = 1; k < l - 1; ++k) {
    const AfBand b = af_band_of(a, r, k);
    const int32_t x = r->exponent[k];
    const int64_t floor = x < 0 ? shr64(a->norm_floor, -x) : shl64_sat(a->norm_floor, x);
    const int16_t v = sat16(mag(b.history[b.pos]) + floor);
    const int16_t decayed = mul_q15_round(a->norm[k], a->norm_decay);
    a->norm[k] = decayed > v ? decayed : v;
  }

  const qemoug_efloat one = __short2efloat(nullptr, kMax16);
  for (int32_t k = a->first; k < l - 1; ++k) {
    const AfBand b = af_band_of(a, r, k);
    const int32_t w = mul_q15_round32(r->activity[k], a->mu_c) / b.taps;
    const int32_t step = 16 * w >= 32768 ? kMax16 : 16 * w;
    if (step == 0) continue;
    const qemoug_efloat pinv = __div_efloat(nullptr, one, __short2efloat(nullptr, a->norm[k]));
    const qemoug_efloat s = __mul_fix_efloat(nullptr, step, pinv);
    const bool two_stage = long_band_bin(a, k) ? a->two_stage_long : a->two_stage_short;
    if (two_stage) {
      // The newest half of the taps first, then the whole filter on what
      // that left of the error.
      const int32_t h = (b.taps >> 1) + 1;
      const cplx16 e1 = sub(a->ymic[k], a->y1[k]);
      const cplx32 u = step_vector(e1, pinv, prod_lim(s, mag(e1), limit));
      if (u.re != 0 || u.im != 0) af_coef_update(b, u, h);
      a->y1[k] = af_cdot(b, 0, h);
    }
    const cplx16 e = sub(sub(a->ymic[k], a->y1[k]), a->y2[k]);
    const cplx32 u = step_vector(e, pinv, prod_lim(s, mag(e), limit));
    if (u.re != 0 || u.im != 0) af_coef_update(b, u, b.taps);
  }
}

// Minimum-magnitude choice: of Ymic - Ŷ1 - Ŷ2, Ymic - Ŷ1 and Ymic the
// smallest; a tie goes to the one with fewer estimates subtracted.
void choose_errors(const qemoug_af_filter_state* a, int16_t* o) {
  for (int32_t k = a->first; k < a->l - 1; ++k) {
    const cplx16 y = a->ymic[k], e1 = sub(y, a->y1[k]), e2 = sub(e1, a->y2[k]);
    const bool two_stage = long_band_bin(a, k) ? a->two_stage_long : a->two_stage_short;
    if (a->plain_error || !two_stage) {
      store(o, k, e2);
      continue;
    }
    const int16_t m2 = mag(e2), m1 = mag(e1), my = mag(y);
    store(o, k, (m2 < m1 && m2 < my) ? e2 : (m1 < my ? e1 : y));
  }
}

void to_block_exponent(const qemoug_af_filter_state* a, int16_t* o, int16_t exp) {
  for (int32_t k = 1; k < a->l - 1; ++k) {
    int32_t n = exp - a->mic_exponent[k];
    if (n < -31) n = -31;
    o[2 * k] = shift16_sat(o[2 * k], n);
    o[2 * k + 1] = shift16_sat(o[2 * k + 1], n);
  }
}

// A bin whose smoothed error grew past its smoothed microphone level is
// passed uncancelled: the subtraction made it worse.
void output_guard(qemoug_af_filter_state* a, int16_t* o, int16_t exp) {
  const int32_t l = a->l, kappa = a->smoothing;
  for (int32_t k = 0; k < l; ++k) a->mag_e[k] = mag(load(o, k));
  for (int32_t k = 1; k < l - 1; ++k) {
    const int32_t y = shift16_sat(a->mag_y[k], exp);
    const int32_t sy = a->smooth_y[k] + mul_q15_round(y - a->smooth_y[k], kappa);
    a->smooth_y[k] = static_cast<int16_t>(sy > y ? sy : y);
    int32_t e = a->mag_e[k];
    if (e < 0) {
      a->mag_e[k] = kMax16;
      e = kMax16 - 1;
    }
    const int32_t old = a->smooth_e[k];
    const int32_t se = old + mul_q15_round(e - old, kappa);
    a->smooth_e[k] = static_cast<int16_t>(se > e ? se : e);
    if (a->smooth_y[k] < mul_q15_round(a->smooth_e[k], kGuardRatioQ15)) {
      store(o, k, a->scratch[k]);
      const int32_t back = old + mul_q15_round(y - old, kappa);
      a->smooth_e[k] = static_cast<int16_t>(back > y ? back : y);
    }
  }
  if (a->mode == kAfModePass) {
    for (int32_t k = 1; k < l - 1; ++k) a->smooth_e[k] = a->smooth_y[k];
  }
}

void advance_positions(qemoug_af_filter_state* a) {
  a->pos_long = static_cast<int16_t>(a->pos_long == 0 ? a->tl - 1 : a->pos_long - 1);
  if (a->ts > 0) a->pos_short = static_cast<int16_t>(a->pos_short == 0 ? a->ts - 1 : a->pos_short - 1);
}

// Steps shared by the adaptive and the static frame: exponents, per-bin
// scale, and the input copy the guard and mode 1 fall back to.
void prepare(const qemoug_context* ctx, qemoug_af_filter_state* a, const qemoug_af_ref_state* r, const int16_t* s,
             int16_t* o, int16_t exp) {
  if (o != s) std::memcpy(o, s, sizeof(int16_t) * ctx->fft_filter);
  mic_exponent_track(a, r, s, exp);
  mic_to_bin_exponent(a, r, s, exp);
  for (int32_t k = 0; k < a->l; ++k) a->scratch[k] = load(s, k);
}

void af_frame_update(const qemoug_context* ctx, qemoug_af_filter_state* a, qemoug_af_ref_state* r,
                     const int16_t* s, int16_t* o, int16_t exp) {
  prepare(ctx, a, r, s, o, exp);
  estimates(a, r, true);
  plain_errors(a, o);
  if (a->step_control) af_step_control(a, r, o);
  filter_update(a, r);
  choose_errors(a, o);
  to_block_exponent(a, o, exp);
  output_guard(a, o, exp);
  advance_positions(a);
}

// Exponents above 6 are lowered first so that the per-bin scales keep
// their headroom; returns the exponent the frame runs at.
int16_t cap_exponent(const qemoug_context* ctx, int16_t* in, int16_t* exponent) {
  if (*exponent <= kMaxBlockExponent) return *exponent;
  const int shift = *exponent - kMaxBlockExponent;
  for (int32_t k = 0; k < ctx->fft_filter; ++k) in[k] = static_cast<int16_t>(in[k] >> shift);
  *exponent = kMaxBlockExponent;
  return kMaxBlockExponent;
}

// Mode 1: the output is the (capped) input; the frame runs in place, so it
// comes back from the copy kept before cancelling.
void pass_input(const qemoug_af_filter_state* a, int16_t* out) {
  if (a->mode != kAfModePass) return;
  for (int32_t k = 0; k < a->l; ++k) store(out, k, a->scratch[k]);
}

}  // namespace

AfBand af_band_of(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, int32_t k) {
  if (k < a->m) return {r->history_long + k * a->tl, a->coef + k * a->tl, a->tl, a->pos_long};
  const int32_t j = k - a->m;
  return {r->history_short + j * a->ts, a->coef + a->m * a->tl + j * a->ts, a->ts, a->pos_short};
}

}  // namespace qemo

using namespace qemo;

extern "C" {

void qemoug_af_process_frame_mono(qemoug_context* ctx, int16_t* in, int16_t* out, qemoug_af_filter_state* a,
                                  qemoug_af_ref_state* r, int16_t* exponent, int16_t* exponent_copy) {
  if (a->mode == kAfModeOff) return;
  const int16_t exp = cap_exponent(ctx, in, exponent);
  af_frame_update(ctx, a, r, in, out, exp);
  *exponent_copy = exp;
  pass_input(a, out);
}

void qemoug_af_process_frame_stereo(qemoug_context* ctx, int16_t* in, int16_t* out, qemoug_af_filter_state* a1,
                                    qemoug_af_filter_state* a2, qemoug_af_ref_state* r1, qemoug_af_ref_state* r2,
                                    int16_t* exponent, int16_t* exponent_copy) {
  if (a1->mode == kAfModeOff) return;
  const int16_t exp = cap_exponent(ctx, in, exponent);
  af_frame_update(ctx, a1, r1, in, out, exp);
  if (a1->stereo_cascade) {
    int16_t* stage = &a1->stage[0].re;
    std::memcpy(stage, out, sizeof(int16_t) * ctx->fft_filter);
    af_frame_update(ctx, a2, r2, stage, out, exp);
  }
  *exponent_copy = exp;
  pass_input(a1, out);
}

void qemoug_af_process_frame_static(qemoug_context* ctx, int16_t* in, int16_t* out, qemoug_af_filter_state* a,
                                    qemoug_af_ref_state* r, int16_t* exponent, int16_t* exponent_copy) {
  if (a->mode == kAfModeOff) return;
  const int16_t exp = cap_exponent(ctx, in, exponent);
  prepare(ctx, a, r, in, out, exp);
  // Long band only, and never past its history in a two-band block.
  const int32_t last = a->single_band ? a->l - 2 : (a->m - 1 < a->l - 2 ? a->m - 1 : a->l - 2);
  for (int32_t k = a->first; k <= last; ++k) estimate_bin(a, r, k);
  plain_errors(a, out);
  to_block_exponent(a, out, exp);
  output_guard(a, out, exp);
  advance_positions(a);
  *exponent_copy = exp;
  pass_input(a, out);
}

}  // extern "C"
