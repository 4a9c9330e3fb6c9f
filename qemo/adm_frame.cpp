// One frame of the post-processor: level check, fixed combination, gained
// copy, adaptation of the statistics, cancellation, optional stages, output.
#include <algorithm>
#include <cstring>

#include "adm.h"
#include "adm_arith.h"
#include "synanal.h"

namespace qemo::adm {
namespace {

constexpr int32_t kFlagStepBelowQ15 = 62258;  // x step / 65536 (0.95 step) below b6
constexpr int32_t kInterferenceStepQ15 = 0x5FFF; // 3/4 step for interference bins from b6 up
constexpr int32_t kFadeStepQ15 = 2047;        // top-bin cross-fade weight per bin
constexpr int kFadeBins = 17;                 // bins J - 17 .. J - 1

enum Class { kTarget = 0, kNeutral = 1, kInterference = 2 };
enum FrameFlag { kUndecided, kFrameTarget, kFrameInterference };

Class class_of(int8_t counter) { return counter > 0 ? kTarget : (counter >= -2 ? kNeutral : kInterference); }

FrameFlag frame_flag(const int32_t counts[3]) {
  const int32_t t = counts[kTarget], n = counts[kNeutral], f = counts[kInterference];
  // No counted bin at all (everything low-level): no evidence either way.
  if (t + n + f == 0) return kUndecided;
  if (t >= f + n) return kFrameTarget;
  if (f >= n + t) return kFrameInterference;
  return kUndecided;
}

// Steps 1 and 2: low-level marks, the gained beam magnitude, the fixed
// combination (reference x steering + beam) / 2.
void levels_and_fixed(qemoug_adm_state& st, const int16_t* beam, const int16_t* ref, int16_t exponent) {
  const int align = st.floor_exp - exponent;
  for (int i = 0; i < st.J; ++i) {
    const int64_t mb = magnitude(bin_at(beam, i)), mr = magnitude(bin_at(ref, i));
    st.beam_mag[i] = static_cast<int32_t>(mul_q15_wide(mb, st.gain_q15));
    st.low_level[i] = shift64(mb, align) < st.floor_m[i] || shift64(mr, align) < st.floor_m[i];
  }
  if (st.post != nullptr) post_stage_levels(&st, beam, ref, exponent);
  const bool plain = st.post != nullptr && st.post->kind == 4;
  for (int i = 0; i < st.D; ++i) {
    const cplx16 b = bin_at(beam, i);
    const cplx16 r = plain ? bin_at(ref, i) : mul_phasor(bin_at(ref, i), st.steer[i]);
    set_bin(st.fixed, i, {sat16((int32_t{r.re} + b.re) >> 1), sat16((int32_t{r.im} + b.im) >> 1)});
  }
}

// Limits the cross-spectrum's phase to [-phase(d1), +phase(d1)].
cplx32 limit_phase(cplx32 c, cplx16 d1) {
  const int64_t m = magnitude(c.re, c.im);
  if (c.im >= 0 && im_mul({c.re, c.im}, {d1.re, static_cast<int16_t>(-d1.im)}) >= 0) {
    return {static_cast<int32_t>(mul_q15_wide(m, d1.re)), static_cast<int32_t>(mul_q15_wide(m, d1.im))};
  }
  if (c.im < 0 && im_mul(c, d1) < 0) {
    return {static_cast<int32_t>(mul_q15_wide(m, d1.re)), static_cast<int32_t>(-mul_q15_wide(m, d1.im))};
  }
  return c;
}

void move_counter(const qemoug_adm_state& st, int8_t& c, int64_t p, int64_t q, int32_t y, int32_t yf) {
  const auto up = [&c] { c = static_cast<int8_t>(std::min(127, std::max<int>(c, 0) + 1)); };
  const auto down = [&c] { c = static_cast<int8_t>(std::max(-127, std::min<int>(c, 0) - 1)); };
  if (st.steer_above_90) {
    if (p > 0 || y > 0) {
      up();
    } else if (q <= 0 && yf <= 0) {
      down();
    }
  } else if (p > 0 && y > 0) {
    up();
  } else if (q <= 0 || yf <= 0) {
    down();
  } else {
    c = static_cast<int8_t>(std::min<int>(c, 0));
  }
}

// Step 4, bins J - 1 down to 0.
void adapt(qemoug_adm_state& st, const int16_t* ref) {
  const bool slow_frame = !(st.flags & kAlternate) || (st.frame & 1) == 0;
  int32_t counts[3] = {0, 0, 0};
  FrameFlag flag = kUndecided;
  bool flag_set = false;
  for (int i = st.J - 1; i >= 0; --i) {
    const cplx16 b = bin_at(st.work, i), r = bin_at(ref, i);
    // A common scale: the larger magnitude normalised, less one bit.
    const int32_t m = static_cast<int32_t>(std::max(magnitude(b), magnitude(r)));
    const int sh = m > 0 ? std::max(0, norm32(m) - 17) : 0;
    const cplx16 bs = {static_cast<int16_t>(b.re * (1 << sh)), static_cast<int16_t>(b.im * (1 << sh))};
    const cplx16 rs = {static_cast<int16_t>(r.re * (1 << sh)), static_cast<int16_t>(r.im * (1 << sh))};
    cplx32 x = mul_conj_q15(bs, rs);
    const int32_t f = mac_q15_round(rs.re, rs.re, rs.im, rs.im);
    x = limit_phase(x, st.d1[i]);
    // Fast statistics: halfway toward the new value.
    st.fast_x[i] = {static_cast<int32_t>((int64_t{st.fast_x[i].re} + x.re + 1) >> 1),
                    static_cast<int32_t>((int64_t{st.fast_x[i].im} + x.im + 1) >> 1)};
    st.fast_p[i] = static_cast<int32_t>((int64_t{st.fast_p[i]} + f + 1) >> 1);
    if (i < st.b6 && !flag_set) {
      const int32_t both[3] = {counts[0] + st.last_counts[0], counts[1] + st.last_counts[1],
                               counts[2] + st.last_counts[2]};
      flag = frame_flag(both);
      flag_set = true;
    }
    if (!slow_frame) continue;
    if (st.low_level[i]) {
      st.counter[i] = static_cast<int8_t>(std::min<int>(st.counter[i], 0));
      // Not judged this frame: the post-gain must not act on the last
      // loud frame's agreement.
      if (st.agrees != nullptr) st.agrees[i] = 0;
      continue;
    }
    const int64_t p = im_mul(x, st.d2[i]), q = im_mul(st.fast_x[i], st.d2[i]);
    move_counter(st, st.counter[i], p, q, x.im, st.fast_x[i].im);
    const Class cls = class_of(st.counter[i]);
    if (st.agrees != nullptr) {
      // The talker's phase lies mid-window; a source well off the look
      // direction (a neighbouring beam's talker) falls outside it, so its
      // loss is not restored.
      const cplx16 lo = {st.d3_lo[i].re, static_cast<int16_t>(-st.d3_lo[i].im)};
      const cplx16 hi = {st.d3_hi[i].re, static_cast<int16_t>(-st.d3_hi[i].im)};
      st.agrees[i] = cls == kTarget && im_mul(x, lo) >= 0 && im_mul(x, hi) <= 0;
    }
    if (i >= st.b6 && i < st.b6_end) ++counts[cls];
    int32_t s;
    if (i >= st.b6) {
      s = cls == kInterference ? mul_q15(st.step_q15, kInterferenceStepQ15) : 0;
    } else if (flag == kFrameTarget || (flag == kUndecided && cls != kInterference)) {
      s = 0;
    } else if (flag == kFrameInterference && cls != kTarget) {
      s = static_cast<int32_t>(mul_q16(st.step_q15, kFlagStepBelowQ15));
    } else {
      s = st.step_q15 / 2;
    }
    if (s == 0) continue;
    st.slow_x[i] = {smooth(s, x.re, st.slow_x[i].re), smooth(s, x.im, st.slow_x[i].im)};
    st.slow_p[i] = smooth(s, f, st.slow_p[i]);
  }
  if (slow_frame) {
    for (int k = 0; k < 3; ++k) st.last_counts[k] = static_cast<int16_t>(counts[k]);
  }
}

// Step 5: out = gained beam - W x reference below J, the gained beam to D.
void cancel(qemoug_adm_state& st, const int16_t* ref, int16_t* out) {
  const int parity = static_cast<int>(st.frame & 1);
  for (int i = 0; i < st.J; ++i) {
    cplx32 w;
    if (st.weight != nullptr) {
      if ((i & 1) == parity && !st.low_level[i]) st.weight[i] = weight_of(st.slow_x[i], st.slow_p[i]);
      w = st.weight[i];
    } else {
      w = weight_of(st.slow_x[i], st.slow_p[i]);
    }
    const cplx16 r = bin_at(ref, i), b = bin_at(st.work, i);
    set_bin(out, i, {sat16(b.re - mul_w_re(w, r)), sat16(b.im - mul_w_im(w, r))});
  }
  for (int i = st.J; i < st.D; ++i) set_bin(out, i, bin_at(st.work, i));
  if (st.flags & kTopFade) {
    // Weights grow by 2047 per bin from J - 17; only bins that exist.
    for (int k = 0; k < kFadeBins; ++k) {
      const int i = st.J - kFadeBins + k;
      if (i < 0) continue;
      const int32_t w = kFadeStepQ15 * k;  // weight of the gained beam
      for (int c = 0; c < 2; ++c) {
        out[2 * i + c] = sat16(mac_q15_round(32767 - w, out[2 * i + c], w, st.work[2 * i + c]));
      }
    }
  }
}

void process(qemoug_adm_state& st, const int16_t* beam, const int16_t* ref, int16_t* out, int16_t exponent,
             int32_t half) {
  levels_and_fixed(st, beam, ref, exponent);
  for (int i = 0; i < st.D; ++i) {
    st.work[2 * i] = static_cast<int16_t>(mul_q15(beam[2 * i], st.gain_q15));
    st.work[2 * i + 1] = static_cast<int16_t>(mul_q15(beam[2 * i + 1], st.gain_q15));
  }
  if (!(st.flags & kFrozen)) adapt(st, ref);
  cancel(st, ref, out);
  if (st.kind == 13) update_post_gain(&st, out);
  apply_post_gain_and_limit(&st, out);
  // Step 8: back to the beam's scale; above J the fixed combination, above D
  // the unprocessed beam, nothing above the processed bandwidth.
  for (int i = 0; i < st.J; ++i) {
    scale_bin(out, i, st.inv_gain_q14, 14);
    scale_bin(st.work, i, st.inv_gain_q14, 14);
  }
  for (int i = st.J; i < st.D; ++i) set_bin(out, i, bin_at(st.fixed, i));
  for (int i = st.D; i < st.E; ++i) set_bin(out, i, bin_at(beam, i));
  for (int i = std::max<int>(st.E, 0); i < half; ++i) set_bin(out, i, {0, 0});
  if (st.post != nullptr) run_post_stage(&st, beam, ref, out);
}

}  // namespace

void adm_slot_process(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_beam_spec,
                      SynthesisRecord* out) {
  qemoug_adm_process_frame(ctx, ctx->adm[beam], beam_spec, ref_beam_spec, out->spectrum,
                           ctx->mic_group[0].exponent);
}

}  // namespace qemo::adm

extern "C" void qemoug_adm_process_frame(qemoug_context* ctx, qemoug_adm_state* st, int16_t* beam, int16_t* ref,
                                         int16_t* out, int16_t exponent) {
  using namespace qemo::adm;
  const int32_t half = ctx->fft_synthesis / 2;
  const bool copy_beam = st->mode == kProcessOutputBeam || st->mode == kOutputBeam;
  const bool copy_ref = st->mode == kProcessOutputReference || st->mode == kOutputReference;
  if (st->mode != kOutputBeam && st->mode != kOutputReference) {
    process(*st, beam, ref, st->scratch_out != nullptr ? st->scratch_out : out, exponent, half);
  }
  ++st->frame;
  if (copy_beam) std::memcpy(out, beam, sizeof(int16_t) * 2 * half);
  if (copy_ref) std::memcpy(out, ref, sizeof(int16_t) * 2 * half);
}

extern "C" void qemoug_adm_apply_nlgains(qemoug_context*, qemoug_adm_state*) {}
