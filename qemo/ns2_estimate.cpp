// First half of the noise suppressor's frame: per-bin magnitude, level and
// envelope, the spectral change indicator F, the rise score, the minimum-
// statistics noise estimate per band, the noise-dependent floor, the
// per-channel signal-to-noise measure ζ and the voice-activity value.
#include <cantorix/qemoug_arith.h>

#include <algorithm>

#include "fixed_point.h"
#include "ns2_arith.h"
#include "ns2_state.h"

namespace qemo {
namespace {

// Upper bound applied after every addition to the two sums in flux_range, so sigma = 2047 +
// level_sum still fits the int32_t cast before norm32.
constexpr int32_t kSatSum = 0x7FFF0000;
// Largest ζ value channel_measure writes, for both the primary and the transient measure.
constexpr int32_t kZetaCap = 2408;

// Bounds a level through floor_cap16 with kMbFloor as the lower limit before it is narrowed to
// int16_t.
int32_t clamp_level(int32_t v) { return floor_cap16(v, kMbFloor); }

// Steps 3 to 5.
void bin_measures(qemoug_ns2_state* st, const int16_t* x, int32_t e) {
  // Each frame the level takes the larger of the new log value and the previous level plus
  // decay_mb, so it follows any rise at once and otherwise moves by decay_mb per frame.
  const int32_t decay_mb = st->decay_mb;
  for (int32_t k = 0; k < st->K; ++k) {
    // x holds K interleaved real/imaginary pairs, so it must have 2*K values.
    const int32_t m = magnitude_octagon_cap16(x[2 * k], x[2 * k + 1]);
    st->mag[k] = static_cast<int16_t>(m);
    // Each unit of the block exponent e lowers the level by 602, so levels of frames with
    // different exponents land on one scale.
    const int32_t now = mul_q15_round32(__s16log2f_fast(m), 19265) - 602 * e + 1204;
    st->level[k] = static_cast<int16_t>(clamp_level(std::max(now, st->level[k] + decay_mb)));
    int32_t a;
    // For e < 2 the shift 18 - e is 17 or 18, and m at or above kMax16 >> (2 - e) would not fit
    // after it. Such bins are set straight to INT32_MAX.
    if (e < 2 && m >= (kMax16 >> (2 - e))) {
      a = INT32_MAX;
    } else {
      a = sat32(shift64(m, 18 - e));
    }
    // The envelope is a peak hold that decays by the linear factor decay_lin each frame.
    st->env[k] = std::max(a, mul_q15_sat32(st->env[k], st->decay_lin));
  }
}

// One range of the spectral change indicator: the smoothed ratio r and its
// floor o; returns the range value.
int32_t flux_range(qemoug_ns2_state* st, const Ns2Constants& c, int r, int32_t first, int32_t last) {
  // An empty or inverted range returns 0 and leaves ratio and ratio_floor of this range unchanged.
  if (last <= first) return 0;
  int64_t delta_sum = 0, level_sum = 0;
  for (int32_t j = first; j < last; ++j) {
    // The loop reads env_smooth[j + 1], so env_smooth[last] must exist. The offsets 1023 and 2047
    // below keep both terms away from zero when the range is silent.
    delta_sum = std::min<int64_t>(delta_sum + (abs32(st->env_smooth[j + 1] - st->env_smooth[j]) >> 2), kSatSum);
    level_sum = std::min<int64_t>(level_sum + (st->env_smooth[j] >> 2), kSatSum);
  }
  const int64_t delta = (1023 + delta_sum) >> 1;
  const int64_t sigma = 2047 + level_sum;
  int32_t f;
  // f is delta/sigma in Q15, full scale when delta reaches sigma. Both are shifted by sigma's norm
  // so the 16-bit quotient keeps precision: sigma 100000, delta 25000 gives k 14, sn 25000, dn
  // 6250, f 8192.
  if (delta >= sigma) {
    f = kMax16;
  } else {
    const int k = norm32(static_cast<int32_t>(sigma));
    const int64_t sn = (sigma << k) >> 16, dn = (delta << k) >> 16;
    f = (sn == dn || sn == 0) ? kMax16 : static_cast<int32_t>((dn << 15) / sn);
  }
  f = std::max(f, 4915);
  int32_t& m = st->ratio[r];
  int32_t& o = st->ratio_floor[r];
  // The fast weight is chosen when f falls below m scaled by 58980 in Q16, the slow weight
  // otherwise.
  const int32_t weight = f < static_cast<int32_t>(mul_q16(m, 58980)) ? c.ratio_fast : c.ratio_slow;
  m = clamp_unit_q15(m + mul_q15(f - m, weight));
  // The floor o never ends above m. It falls toward m at floor_fall. During startup it rises by
  // 1638/32768 of itself per frame. After startup it rises by floor_rise and snaps to m when the
  // step would pass m or reach kMax16.
  if (m < o) {
    o = std::max(m, mul_q15_round32(o, c.floor_fall));
  } else if (st->startup > 0) {
    o = std::min(m, o + mul_q15(o, 1638));
  } else {
    const int32_t up = o + mul_q15_round32(o, c.floor_rise);
    o = (up < m && up < kMax16) ? up : m;
  }
  // The range value ramps linearly with diff/o: 0 up to 26868/65536 of o, full scale from
  // 59636/65536. At diff/o = 0.6 the ramp gives 2*(19660 - 13434) = 12452.
  const int32_t diff = m - o;
  if (o <= 0) return diff > 0 ? kMax16 : 0;
  if (diff >= static_cast<int32_t>(mul_q16(o, 59636))) return kMax16;
  if (diff > static_cast<int32_t>(mul_q16(o, 26868))) {
    return clamp_unit_q15(2 * ((diff << 15) / o - 13434));
  }
  return 0;
}

// Step 6.
void spectral_change(qemoug_ns2_state* st, const Ns2Constants& c) {
  // With windows of 8 ms or less F stays 0; noise_window and voice_activity also skip their flux
  // terms in that case.
  if (st->window_ms <= 8) {
    st->flux = 0;
    return;
  }
  // Only bins from bin300 - 1 up to the lesser of bin3500 and E, and below K, are smoothed, which
  // is as far as the ranges below read.
  const int32_t top = std::min(st->bin3500, st->E) - 1;
  for (int32_t j = st->bin300 - 1; j <= top && j < st->K; ++j) {
    st->env_smooth[j] += mul_q15_sat32(st->env[j] - st->env_smooth[j], c.flux_smooth);
  }
  int32_t F = 0;
  F = std::max(F, flux_range(st, c, 0, st->bin300 - 1, st->bin1000 - 1));
  F = std::max(F, flux_range(st, c, 1, st->bin1000 - 1, st->bin2000 - 1));
  // The third range counts only when E reaches the bin that ns2_bins_of gives for 3000.
  if (st->E >= ns2_bins_of(3000, st->K, st->rate)) F = std::max(F, flux_range(st, c, 2, st->bin2000 - 1, top));
  st->flux = F;
}

// Step 7.
void rise_score(qemoug_ns2_state* st, const Ns2Constants& c) {
  // The score is off when there is no short window or when it is not shorter than the noise
  // window.
  if (st->short_window_ms == 0 || st->short_window_ms >= st->noise_window_ms) {
    st->rise = 0;
    return;
  }
  // The second and third ranges overlap between bin2000 and bin2500.
  const int32_t ranges[3][2] = {{st->bin500 - 1, st->bin1200 - 1},
                                {st->bin1200 - 1, st->bin2500 - 1},
                                {st->bin2000 - 1, st->bin3500 - 1}};
  int counted = 0;
  for (int r = 0; r < 3; ++r) {
    int64_t sum = 0;
    for (int32_t j = ranges[r][0]; j < ranges[r][1] && j < st->K; ++j) sum = sat32(sum + (st->env[j] >> 2));
    int32_t& lvl = st->rise_level[r];
    // One-pole smoothing with weight rise_smooth on the previous level.
    lvl = sat32((int64_t{lvl} * c.rise_smooth + sum * (32767 - c.rise_smooth)) >> 15);
    int32_t& ref = st->rise_ref[r];
    // A step up (ref below lvl * 31783/32768) adds 10 to the count. A step down (lvl below ref *
    // 29490/32768) clears it. Otherwise the count decays by 1. On either jump ref follows lvl.
    if (ref < mul_q15(lvl, 31783)) {
      st->rise_count[r] += 10;
      ref = lvl;
    } else if (lvl < mul_q15(ref, 29490)) {
      st->rise_count[r] = 0;
      ref = lvl;
    } else {
      st->rise_count[r] = std::max(st->rise_count[r] - 1, 0);
    }
    st->rise_count[r] = cap16(st->rise_count[r]);
    // During startup the long-term level just follows lvl and the hold counter is left alone.
    if (st->startup > 0) {
      st->rise_long[r] = lvl;
      continue;
    }
    const int64_t t = (2 * int64_t{st->rise_long[r]} * c.rise_long + int64_t{lvl} * c.rise_long_in) >> 15;
    // When the long-term estimate overflows or reaches lvl, it snaps to lvl and the hold counts
    // down. Otherwise it keeps t and the hold counts up, capped to 16 bits.
    if (t > INT32_MAX || t >= lvl) {
      st->rise_long[r] = lvl;
      st->rise_hold[r] = std::max(st->rise_hold[r] - 1, 0);
    } else {
      st->rise_long[r] = static_cast<int32_t>(t);
      st->rise_hold[r] = cap16(st->rise_hold[r] + 1);
    }
    if (st->rise_count[r] > 40 && st->rise_hold[r] <= 1) ++counted;
  }
  // Each qualifying range adds 10922, so three ranges give 32766.
  st->rise = 10922 * counted;
}

// Step 8.
void noise_window(qemoug_ns2_state* st) {
  int32_t W = st->noise_window_ms;
  if (st->window_ms > 8) {
    // F stretches the window toward long_window_ms: noise 500, long 1500 and F 16384 give W 1000.
    // While a subwindow is still running W does not shrink below window_now.
    W = st->noise_window_ms + mul_q15(st->long_window_ms - st->noise_window_ms, st->flux);
    if (st->subwin_count < st->subwin_len) W = std::max(W, st->window_now);
    if (st->flux == 0 && st->rise > 0) {
      // With no flux and a positive rise score, the window is shortened toward short_window_ms.
      W = std::min(W, st->noise_window_ms - mul_q15(st->noise_window_ms - st->short_window_ms, st->rise));
    }
  }
  // W is at least one frame, so frame_ms must be positive for the divisions. subwin_len is a
  // quarter of the frames in the window plus 2: W 1000 and frame 10 give 27.
  W = std::max(W, st->frame_ms);
  st->window_now = W;
  st->subwin_len = W / st->frame_ms / 4 + 2;
  const int32_t q = 2000 / W;
  // q = 2000/W drives the bias: W 1000 gives q 2 and lin2mb(10755). For q of 31 or more (W up to
  // 64) the bias comes from kMax16.
  st->bias_mb = lin2mb(q + 1 > 31 ? kMax16 : 759 * q + 9237);
  // Both freeze counters count down once per frame. hold1 blocks noise updates and hold2 restarts
  // win_min in noise_estimate.
  for (int32_t j = 0; j < st->B; ++j) {
    if (st->hold1[j] > 0) --st->hold1[j];
    if (st->hold2[j] > 0) --st->hold2[j];
  }
}

// Step 9.
void band_levels(qemoug_ns2_state* st, const Ns2Constants& c) {
  const bool extend = st->window_ms > 8;
  for (int32_t j = 0; j < st->B; ++j) {
    int32_t lo = st->band_start[j], hi = st->band_start[j + 1];
    if (extend) {
      // With long windows each band also takes one neighbouring bin on each side, except below
      // band 0, above band BU - 1 and at or past K.
      if (j > 0) --lo;
      if (j != st->BU - 1 && hi < st->K) ++hi;
    }
    int32_t p = kMbFloor;
    for (int32_t k = lo; k < hi; ++k) p = std::max<int32_t>(p, st->level[k]);
    st->band_level[j] = static_cast<int16_t>(p);
    // held is a max hold: a new maximum replaces it at once. Lower values collect in cand, and
    // after rise_hold frames without a new maximum held drops to cand.
    if (p >= st->held[j]) {
      st->held[j] = static_cast<int16_t>(p);
      st->cand[j] = kMbFloor;
      st->held_count[j] = 0;
    } else {
      st->cand[j] = static_cast<int16_t>(std::max<int32_t>(st->cand[j], p));
      if (++st->held_count[j] >= c.rise_hold) {
        st->held[j] = st->cand[j];
        st->cand[j] = kMbFloor;
        st->held_count[j] = 0;
      }
    }
  }
}

// Step 10.
void noise_estimate(qemoug_ns2_state* st) {
  // The start coefficients apply only during startup and within the first 50/frame_ms frames.
  const bool early = st->frames < 50 / st->frame_ms;
  const int32_t a = early && st->startup > 0 ? st->a_start_mb : st->a_mb;
  const int32_t c = early && st->startup > 0 ? st->c_start_mb : st->c_mb;
  const int32_t BU = st->BU;
  if (st->startup > 0) {
    for (int32_t j = 0; j < BU; ++j) {
      // During startup noise blends the previous noise (offset a) with held (offset c) through
      // mb_add, except in bands frozen by hold1.
      if (st->hold1[j] == 0) st->noise[j] = mb_add(a + st->noise[j], c + st->held[j]);
      st->noise[j] = static_cast<int16_t>(std::max<int32_t>(st->noise[j], kMbFloor));
      st->noise_smooth[j] = static_cast<int16_t>(std::max<int32_t>(st->noise[j] - 602, kMbFloor));
    }
  } else {
    for (int32_t j = 0; j < BU; ++j) {
      // After startup noise drops toward held at once, but not below a + noise. win_min collects
      // the minimum of held over the current subwindow.
      if (st->hold1[j] == 0 && st->held[j] < st->noise[j]) {
        st->noise[j] = static_cast<int16_t>(std::max<int32_t>(st->held[j], a + st->noise[j]));
      }
      st->win_min[j] = static_cast<int16_t>(std::min<int32_t>(st->hold2[j] > 0 ? kMbFloor : st->win_min[j], st->held[j]));
    }
    // When a subwindow ends, a noise estimate below the subwindow minimum mu is raised through
    // mb_add, never past mu or 0. Then every win_min restarts.
    if (++st->subwin_count > st->subwin_len) {
      for (int32_t j = 0; j < BU; ++j) {
        const int32_t mu = st->win_min[j];
        if (st->noise[j] < mu) {
          const int32_t raised = mb_add(std::min(st->bias_mb + st->noise[j] + 1204, 0), mu - 1806);
          st->noise[j] = static_cast<int16_t>(std::min(std::min(mu, 0), raised));
        }
        st->win_min[j] = kNs2WindowMinimumStart;
      }
      st->subwin_count = 0;
    }
    for (int32_t j = 0; j < BU; ++j) st->noise_smooth[j] = mb_add(a + st->noise_smooth[j], c + st->noise[j]);
  }
  for (int32_t j = 0; j < BU; ++j) {
    int32_t v = st->noise_smooth[j];
    if (st->window_ms > 8) {
      // With long windows each band is lifted to at least its neighbours' smoothed noise minus
      // 602.
      if (j > 0) v = std::max(v, st->noise_smooth[j - 1] - 602);
      if (j + 1 < BU) v = std::max(v, st->noise_smooth[j + 1] - 602);
    }
    st->noise_spread[j] = static_cast<int16_t>(std::max(v, kMbFloor));
  }
}

// Step 11a.
void noise_floor(qemoug_ns2_state* st) {
  int32_t lowest = 0;
  for (int32_t j = 0; j < st->BU; ++j) {
    const int32_t n = st->noise_spread[j];
    int32_t l;
    // The floor lambda is piecewise in the noise n. Above curve2 it is curve1 plus a slope1 term
    // limited below by noise_floor_limit_mb. Between knee2 and curve2 it is a slope2 term, at
    // least curve1. Otherwise it is 0.
    if (st->curve2[j] < n) {
      l = st->curve1[j] + std::max(st->noise_floor_limit_mb, mul_q15(st->curve2[j] - n, st->slope1));
    } else if (st->knee2 < n) {
      l = std::max<int32_t>(st->curve1[j], mul_q15(st->knee2 - n, st->slope2));
    } else {
      l = 0;
    }
    st->lambda[j] = static_cast<int16_t>(std::max(l, kMbFloor));
    lowest = j == 0 ? st->lambda[j] : std::min<int32_t>(lowest, st->lambda[j]);
  }
  // Every band's floor is then capped at the lowest band floor plus spread_mb, and at 0.
  const int32_t cap = std::min(lowest + st->spread_mb, 0);
  for (int32_t j = 0; j < st->BU; ++j) st->lambda[j] = static_cast<int16_t>(std::min<int32_t>(st->lambda[j], cap));
}

// Step 11b: ζ into the channel work array; the level kept beside it.
void channel_measure(qemoug_ns2_state* st, int16_t* zeta, int16_t* level) {
  // The es flag raises every reference by 602 and stops chan_hold from counting down. Both flags
  // are cleared at the end, so a set_es_activity call affects one frame.
  const bool es = st->es_flag[0] != 0;
  for (int32_t ch = 0; ch < st->CH; ++ch) {
    const int32_t band = st->chan_band[ch];
    // Channels below E are single bins with their own level. Higher channels use their band's
    // level.
    const int32_t l = ch < st->E ? st->level[ch] : st->band_level[band];
    const int32_t r = st->s1[band] + (es ? 602 : 0) + st->noise_spread[band];
    level[ch] = static_cast<int16_t>(l);
    const bool held = st->chan_hold[ch] > 0;
    // ζ is the level above the reference s1 + noise, capped at kZetaCap. At or below the
    // reference, or while held, it is kMbFloor.
    zeta[ch] = static_cast<int16_t>((r >= l || held) ? kMbFloor : std::min(l - r, kZetaCap));
    if (st->transient_on) {
      const int32_t r2 = st->s2[band] + (es ? 602 : 0) + st->noise_spread[band];
      st->zeta2[ch] = static_cast<int16_t>((r2 >= l || held) ? kMbFloor : std::min(l - r2, kZetaCap));
    }
    if (!es && st->chan_hold[ch] > 0) --st->chan_hold[ch];
  }
  st->es_flag[0] = st->es_flag[1] = 0;
}

// Step 11c.
void voice_activity(qemoug_ns2_state* st, const int16_t* zeta) {
  const int32_t first = st->bin200 - 1, last = std::min(st->bin3500, st->E) - 1;
  const int32_t count = last - first;
  // With fewer than 8 channels in the range the value is 0, which also keeps count >> 3 from being
  // zero below.
  if (count < 8) {
    st->vad = 0;
    return;
  }
  // kappa is about 8*32767/count, so each term is about 64*(ζ + 300)/count and s is about 64 times
  // the mean of ζ + 300. A mean ζ of 0 gives about 19200, raised by 22989/32768 to about 32670.
  const int32_t kappa = 32767 / (count >> 3);
  int64_t s = 0;
  for (int32_t i = first; i < last; ++i) {
    const int64_t e = int64_t{std::max<int32_t>(zeta[i] + 300, 0)} * 8;
    s += mul_q15_wide(e, kappa);
  }
  s = sat32(s + mul_q15_wide(s, 22989));
  const int64_t v = st->window_ms > 8 ? mul_q15_wide(s, st->flux) : s;
  st->vad = static_cast<int16_t>(cap_unit_q15(v));
}

}  // namespace

// The order matters: bin measures feed F, F and the rise score set the window and bias, the bias
// feeds the noise estimate, the estimate feeds the floor and ζ, and ζ feeds the activity value.
void ns2_estimate(qemoug_ns2_state* st, const int16_t* work, int16_t exp) {
  const Ns2Constants& c = ns2_constants(st);
  Ns2Buffers& buf = ns2_buffers(st);
  bin_measures(st, work, exp);
  spectral_change(st, c);
  rise_score(st, c);
  noise_window(st);
  band_levels(st, c);
  noise_estimate(st);
  noise_floor(st);
  channel_measure(st, buf.chan_work, buf.chan_level);
  voice_activity(st, buf.chan_work);
  if (st->transient_on) ns2_transient_measure(st, work, exp);
}

}  // namespace qemo
