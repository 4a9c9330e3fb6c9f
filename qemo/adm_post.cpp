// The post-processor's optional stages after the cancellation: the per-bin
// post-gain (kinds 11 and 13), the gain limit against the fixed combination,
// and the post stages (kinds 0, 2, 3, 4) with their per-bin levels.
#include <algorithm>

#include "adm.h"
#include "adm_arith.h"

namespace qemo::adm {
namespace {

constexpr int32_t kUnityQ12 = 4096;
constexpr int32_t kPostGainStartHz = 130;
constexpr int32_t kGainKeepQ15 = 31129;     // kind 13: 0.95 old ...
constexpr int32_t kGainTakeQ15 = 1638;      // ... + 0.05 new
constexpr int32_t kStageDecayQ15 = 31129;   // 0.95 per frame: about 20 dB/s at 125 frames/s

}  // namespace

void post_gain_table_init(const qemoug_context* ctx, qemoug_adm_state* st, int16_t shaping_q15,
                          int32_t phase_step) {
  // A first-order difference of beam and reference beam loses the talker's
  // low frequencies as sin(phase) does; the table lifts them: 2^25 / (2048 +
  // sin / 2) is 4.0 (Q12) where the phase is 0 and falls below unity once the
  // half sine passes 6144 (about a sixth of a turn). Word 11 blends it toward
  // unity; nothing is ever attenuated (at least 4096).
  const int32_t half = ctx->fft_synthesis / 2;
  const int32_t start = std::clamp(bin_of_hz(ctx, kPostGainStartHz), 1, half - 1);
  const int32_t w11 = shaping_q15;
  for (int32_t i = start; i < half; ++i) {
    const int32_t phase = std::min<int32_t>(phase_step * i, 16384);  // at most a quarter-turn
    const int32_t s = sin_q15(wrap16(phase)) / 2;
    const int32_t g = cap16((int32_t{1} << 25) / (2048 + s));
    const int32_t shaped = mul_q15(g, w11) - w11 / 8 + 4095;
    st->post_gain_q12[i] = static_cast<int16_t>(floor_cap16(shaped, kUnityQ12));
  }
  for (int32_t i = 0; i < start; ++i) st->post_gain_q12[i] = st->post_gain_q12[start];
}

void update_post_gain(qemoug_adm_state* st, const int16_t* out) {
  // Kind 13: where the adaptation saw the talker's direction, the gain
  // follows the ratio of what went in to what came out (the loss of the
  // cancellation), slowly.
  for (int i = 0; i < st->J; ++i) {
    if (!st->agrees[i]) continue;
    const int64_t mo = std::max<int64_t>(1, magnitude(bin_at(out, i)));
    const int64_t ratio = cap16((int64_t{magnitude(bin_at(st->work, i))} << 12) / mo);
    const int64_t g = (kGainKeepQ15 * int64_t{st->post_gain_q12[i]} + kGainTakeQ15 * ratio) >> 15;
    st->post_gain_q12[i] = static_cast<int16_t>(floor_cap16<int64_t>(g, kUnityQ12));
  }
}

void apply_post_gain_and_limit(const qemoug_adm_state* st, int16_t* out) {
  const int32_t half = st->E > 0 ? st->E : 0;
  if (st->post_gain_q12 != nullptr) {
    for (int i = 0; i < st->D && i < half; ++i) scale_bin(out, i, st->post_gain_q12[i], 12);
  }
  if (st->limit_q15 == 0) return;
  // |out| <= |fixed| x gain x 10^(depth / 20): the cancellation and the
  // post-gain may not lift a bin far above what the plain combination of
  // beam and reference beam holds.
  for (int i = 1; i < st->J - 1; ++i) {
    const int64_t mf = mul_q15_wide(magnitude(bin_at(st->fixed, i)), st->gain_q15);
    const int64_t cap = (mf << 15) / std::max<int32_t>(1, st->limit_q15);
    const int64_t mo = magnitude(bin_at(out, i));
    if (mo > cap && mo > 0) {
      out[2 * i] = sat16(out[2 * i] * cap / mo);
      out[2 * i + 1] = sat16(out[2 * i + 1] * cap / mo);
    }
  }
}

void post_stage_levels(qemoug_adm_state* st, const int16_t* beam, const int16_t* ref, int16_t exponent) {
  PostStage* ps = st->post;
  const int align = st->floor_exp - exponent;  // spectrum scale -> floor scale
  for (int i = 0; i < st->J; ++i) {
    const int64_t now = shift64(int64_t{magnitude(bin_at(beam, i))} + magnitude(bin_at(ref, i)), align);
    const int64_t decayed = mul_q15_wide(ps->power[i], kStageDecayQ15);
    ps->power[i] = sat32(std::max(now, decayed));
    const int64_t lower = mul_q15_wide(st->floor_m[i], ps->lower_q15);
    if (ps->power[i] <= lower) {
      ps->hang[i] = ps->hang_frames;
    } else if (ps->hang[i] > 0) {
      --ps->hang[i];
    }
    if (st->counter[i] < ps->limit) ps->hang[i] = 0;
  }
}

void run_post_stage(const qemoug_adm_state* st, const int16_t* beam, const int16_t* ref, int16_t* out) {
  const PostStage* ps = st->post;
  const int bins = std::min<int>(st->J, ps->bins);
  switch (ps->kind) {
    case 0:
      // Quiet bins (at the floor, or still in their hangover) take the fixed
      // combination, loud ones the cancelled output, a linear mix between.
      for (int i = 0; i < bins; ++i) {
        const int64_t lower = mul_q15_wide(st->floor_m[i], ps->lower_q15);
        const int64_t upper = std::max(lower + 1, mul_q15_wide(st->floor_m[i], ps->upper_q15));
        const int64_t p = ps->power[i];
        if (ps->hang[i] > 0 || p <= lower) {
          set_bin(out, i, bin_at(st->fixed, i));
        } else if (p <= upper) {
          const int64_t w = ((p - lower) << 15) / (upper - lower);  // weight of the output, Q15
          for (int k = 0; k < 2; ++k) {
            out[2 * i + k] = sat16((w * out[2 * i + k] + (32768 - w) * st->fixed[2 * i + k]) >> 15);
          }
        }
      }
      break;
    case 2: {
      // The mean of two cancellations: the output (beam - W_slow x
      // reference) and beam - W_fast x reference, with the weight of the
      // fast statistics, which follow a changing interferer within a few
      // frames. The weights are estimated on the gained beam, so their
      // product is scaled back by the inverse input gain. A coherent
      // interferer leaves both terms at its cancellation residue; the
      // product taken with the other sign, or scaled up, would add it back.
      // Bins from J on use bin J - 1's weight against their output, the
      // fixed combination.
      for (int i = 0; i < st->D; ++i) {
        const int wbin = std::min(i, st->J - 1);
        const cplx32 w = wbin >= 0 ? weight_of(st->fast_x[wbin], st->fast_p[wbin]) : cplx32{0, 0};
        const cplx16 r = bin_at(ref, i), b = bin_at(beam, i);
        const int64_t re = b.re - ((mul_w_re(w, r) * st->inv_gain_q14) >> 14);
        const int64_t im = b.im - ((mul_w_im(w, r) * st->inv_gain_q14) >> 14);
        out[2 * i] = sat16((out[2 * i] + re) >> 1);
        out[2 * i + 1] = sat16((out[2 * i + 1] + im) >> 1);
      }
      break;
    }
    default:  // 3 and 4: the fixed combination below D
      for (int i = 0; i < st->D; ++i) set_bin(out, i, bin_at(st->fixed, i));
      break;
  }
}

}  // namespace qemo::adm
