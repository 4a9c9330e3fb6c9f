// Echo canceller step control: every 12 frames of full reference activity
// the step factor follows the coherence between the reference (at lags of
// 4 frames) and the error, against the microphone, error and reference
// energies. A coherent residual (the filter still has echo to learn) keeps
// the step up; an incoherent one (near-end speech, or converged) lowers it.
#include <cantorix/qemoug_arith.h>

#include "af_arith.h"
#include "af_state.h"

namespace qemo {
namespace {

constexpr int32_t kSteps16Bit = 32767;

void clear(qemoug_af_filter_state* a, int32_t entries) {
  for (int32_t i = 0; i < entries; ++i) a->xcorr[i] = {0, 0};
  a->energy_y = a->energy_e = a->energy_x = 0;
}

int32_t lags_of(const qemoug_af_filter_state* a, int32_t k) { return (k < a->m ? a->f : a->h) / 4; }

int32_t xcorr_offset(const qemoug_af_filter_state* a, int32_t k) {
  return k < a->m ? k * (a->f / 4) : a->m * (a->f / 4) + (k - a->m) * (a->h / 4);
}

int32_t xcorr_entries(const qemoug_af_filter_state* a) {
  return a->m * (a->f / 4) + (a->l - a->m) * (a->h / 4);
}

// Energy term: (power x 2) >> 6, accumulated with saturation.
int32_t add_energy(int32_t acc, int64_t power) { return sat32(acc + ((power * 2) >> 6)); }

int32_t rounded16(int32_t v) {
  if (v == kMax32) return kSteps16Bit;
  const int32_t r = static_cast<int32_t>(round_q16(v));
  return r > 32765 ? kSteps16Bit : r + 2;
}

void accumulate(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, const int16_t* error) {
  for (int32_t k = 1; k < a->l - 1; ++k) {
    const AfBand b = af_band_of(a, r, k);
    const int32_t lags = lags_of(a, k);
    cplx32* acc = a->xcorr + xcorr_offset(a, k);
    const int32_t er = error[2 * k], ei = error[2 * k + 1];
    for (int32_t m = 0; m < lags; ++m) {
      const cplx16 g = b.history[(b.pos + 4 * m) % b.taps];
      acc[m].re = wrap32(int64_t{acc[m].re} + ((int64_t{g.re} * er + int64_t{g.im} * ei) >> 2));
      acc[m].im = wrap32(int64_t{acc[m].im} + ((int64_t{g.im} * er - int64_t{g.re} * ei) >> 2));
      if (m == 0) {
        const int64_t gr = g.re >> 3, gi = g.im >> 3;
        a->energy_x = add_energy(a->energy_x, gr * gr + gi * gi);
      }
    }
    a->energy_e = add_energy(a->energy_e, int64_t{er} * er + int64_t{ei} * ei);
    const cplx16 y = a->ymic[k];
    a->energy_y = add_energy(a->energy_y, int64_t{y.re} * y.re + int64_t{y.im} * y.im);
  }
}

// The largest summed cross-correlation magnitude over the lags.
int32_t coherence_peak(qemoug_af_filter_state* a) {
  const int32_t max_lags = (a->f > a->h ? a->f : a->h) / 4;
  for (int32_t m = 0; m < max_lags; ++m) a->lag_sum[m] = 0;
  for (int32_t k = 1; k < a->l - 1; ++k) {
    const cplx32* acc = a->xcorr + xcorr_offset(a, k);
    for (int32_t m = 0; m < lags_of(a, k); ++m) {
      a->lag_sum[m] = sat32(int64_t{a->lag_sum[m]} + (magnitude_rounded_sat32(acc[m].re, acc[m].im) >> 3));
    }
  }
  int32_t j = 0;
  for (int32_t m = 0; m < max_lags; ++m) j = a->lag_sum[m] > j ? a->lag_sum[m] : j;
  return j;
}

void evaluate(qemoug_af_filter_state* a) {
  const bool x_saturated = a->energy_x >= 33554432;
  int64_t ex = x_saturated ? kMax32 : int64_t{a->energy_x} * 64;
  int64_t j = coherence_peak(a);
  int64_t ey = sat32(int64_t{a->energy_y} + 8), ee = sat32(int64_t{a->energy_e} + 8);
  if (ex != kMax32) ex = sat32(ex + 8);
  // A common shift brings the largest of the four just under 2^30.
  int64_t z = ey > ee ? ey : ee;
  z = ex > z ? ex : z;
  z = (j > z ? j : z) >> 16;
  const int shift = (ex == kMax32 || z > 16382) ? 1 : 1 - norm16(static_cast<int32_t>(z));
  auto scale = [shift](int64_t v) { return static_cast<int32_t>(shift >= 0 ? v >> shift : v << -shift); };
  const int32_t sy = rounded16(scale(ey)), se = rounded16(scale(ee));
  const int32_t sx = ex == kMax32 ? kSteps16Bit : rounded16(scale(ex));
  const int32_t js = scale(j);
  const int32_t jr = js == kMax32 ? kSteps16Bit : static_cast<int32_t>(round_q16(js));
  const int32_t ry = af_sqrt_q15(sy), re = af_sqrt_q15(se), rx = af_sqrt_q15(sx);

  const int32_t phi = a->ratio_q12, phi_rest = kMax16 - phi;
  const int32_t gv = mul_q15_round32(phi, ry) + static_cast<int32_t>(round_q16(2 * phi * ry + 2 * phi_rest * re));
  int32_t i = gv + static_cast<int32_t>(mul_q16_round(rx, 510));
  if (rx <= 32734) i = mul_q15_round32(i, rx + static_cast<int32_t>(mul_q16_round(gv, 510)));
  const int32_t k = i > 32764 ? kMax16 : i + 2;
  int32_t xc = kMax16;
  if (jr < k) {
    xc = (jr << 15) / k;
    xc = xc <= 32639 ? xc + 127 : kMax16;
  }
  const int32_t mc = af_sqrt_q15(xc);
  // Fast fall, slow rise; a rise stops at the cap.
  const int32_t rate = mc < a->c ? 16383 : 4095;
  int32_t c = a->c + mul_q15_round32(mc - a->c, rate);
  if (a->c_prev < c && c > a->c_cap) c = a->c_cap;
  a->c = static_cast<int16_t>(c);
  a->c_prev = a->c;
}

}  // namespace

void af_step_control(qemoug_af_filter_state* a, const qemoug_af_ref_state* r, const int16_t* error) {
  if (r->band_activity < kMax16) {
    a->sc_countdown = static_cast<int16_t>(a->sc_period / 2);
    clear(a, xcorr_entries(a));
    return;
  }
  accumulate(a, r, error);
  const int16_t was = a->sc_countdown--;
  if (was != 1) return;
  evaluate(a);
  a->sc_countdown = a->sc_period;
  clear(a, xcorr_entries(a));
}

}  // namespace qemo
