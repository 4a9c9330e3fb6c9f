// Second half of the noise suppressor's frame: tone protection or noise
// shaping, the gain rule (median over the look-ahead, isolated channels
// removed, global floor, attack and release smoothing, floors coupled to the
// output gain control), the look-ahead delay, linear factors with the
// comfort-noise level, and their application with comfort noise.
#include <algorithm>

#include "fixed_point.h"
#include "ns2_arith.h"
#include "ns2_state.h"

namespace qemo {
namespace {

// A bin channel whose windowed sum of shifted ζ stays below this counts as isolated.
constexpr int32_t kIsolationSum = 3010;

int16_t mb16(int32_t v) { return static_cast<int16_t>(floor_cap16(v, kMbFloor)); }

}  // namespace

// Insertion sort in place; v is left sorted. Returns v[n/2], the upper middle for even n, so n
// must be at least 1.
int32_t ns2_median(int16_t* v, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    const int16_t x = v[i];
    int32_t j = i - 1;
    while (j >= 0 && v[j] > x) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
  return v[n / 2];
}

void ns2_isolation_mask(const qemoug_ns2_state* st, const int16_t* zeta, int16_t* z, uint8_t* isolated) {
  const int32_t reach = ns2_constants(st).isolation_reach;
  // z is ζ + 602 when ζ exceeds -603, else 0. The running sum covers channels ch - reach to ch +
  // reach, clipped at both ends.
  for (int32_t ch = 0; ch < st->CH; ++ch) z[ch] = static_cast<int16_t>(zeta[ch] > -603 ? zeta[ch] + 602 : 0);
  int32_t sum = 0;
  for (int32_t i = 0; i <= reach && i < st->CH; ++i) sum += z[i];
  for (int32_t ch = 0; ch < st->CH; ++ch) {
    // Only bin channels, below E, can be marked.
    isolated[ch] = ch < st->E && sum < kIsolationSum;
    if (ch + reach + 1 < st->CH) sum += z[ch + reach + 1];
    if (ch - reach >= 0) sum -= z[ch - reach];
  }
}

void ns2_remove_isolated(qemoug_ns2_state* st, int16_t* zeta) {
  Ns2Buffers& buf = ns2_buffers(st);
  // The marks stay in tr_mask, where the transient path reads them.
  ns2_isolation_mask(st, zeta, buf.zsum, st->tr_mask);
  for (int32_t ch = 0; ch < st->E; ++ch) {
    if (st->tr_mask[ch]) zeta[ch] = kMbFloor;
  }
}

int32_t ns2_smooth_gain(const qemoug_ns2_state* st, int32_t u, int32_t g) {
  // A non-positive rho disables smoothing. Rising targets return u + rho_mb unless that is not
  // above g; otherwise g moves toward u by a rho fraction, bounded by a rho-based step. Falling
  // targets are held at least at g + phi_rest_mb or move by a phi fraction.
  if (st->rho <= 0) return u;
  if (u > g) {
    if (u + st->rho_mb > g) return u + st->rho_mb;
    return std::max(g + mul_q15(st->rho, u - g), std::min(u, g + mul_q15(2 * st->rho, g)));
  }
  if (u < g + st->phi_rest_mb) return g + st->phi_rest_mb;
  return std::min(g + mul_q15(st->phi, u - g), std::max(g - mul_q15(st->phi, g), u));
}

int16_t random_fix(qemoug_ns2_state* st) {
  // 32-bit linear congruential step; the top 16 bits are returned as a signed value.
  st->random = st->random * 196314165u + 907633515u;
  return static_cast<int16_t>(static_cast<int32_t>(st->random) >> 16);
}

void ns2_tone_or_shape(qemoug_ns2_state* st) {
  // tone_db 0 disables both paths. A positive value marks tonal bins, and a negative value writes
  // shaping offsets into marks.
  if (st->tone_db == 0) return;
  const Ns2Constants& c = ns2_constants(st);
  const int32_t E = st->E;
  int16_t* T = st->tone_level;
  if (st->tone_db > 0) {
    for (int32_t k = 0; k < E; ++k) T[k] = mb_add(c.tone_keep_mb + T[k], c.tone_new_mb + st->level[k]);
    int16_t* mean = ns2_buffers(st).zsum;
    for (int32_t k = 1; k + 1 < E; ++k) {
      // zsum serves as scratch for the three-bin mean of the tone levels, offset by -6020 through
      // mb_add.
      mean[k] = mb_add(mul_q15(T[k - 1], 10922) + mul_q15(T[k], 10922) + mul_q15(T[k + 1], 10922), -6020);
    }
    std::fill(st->marks, st->marks + st->K, 0);
    const int32_t d = st->tone_distance, above = 100 * st->tone_db;
    for (int32_t k = d; k <= E - d - 1; ++k) {
      // A bin exceeding the means d bins away on both sides by 100*tone_db marks itself and both
      // neighbours.
      if (mean[k - d] < T[k] - above && mean[k + d] < T[k] - above) st->marks[k - 1] = st->marks[k] = st->marks[k + 1] = 1;
    }
    return;
  }
  // Noise shaping: slowly track the noise-only level, then pull each bin's
  // offset toward a floor shaped like its neighbourhood's minimum.
  const int16_t* zeta = ns2_buffers(st).chan_work;
  // The noise-only level is tracked only while vad is below 8191, and only in channels whose ζ is
  // at the floor.
  if (st->vad < 8191) {
    for (int32_t k = 0; k < E; ++k) {
      if (zeta[k] == kMbFloor) T[k] = mb_add(c.shape_keep_mb + T[k], c.shape_new_mb + st->level[k]);
    }
  }
  // Half-width of the neighbourhood searched for minima: K 256 at rate 16000 gives (1048*15 >> 12)
  // + 1 = 4 bins.
  const int32_t h = ((2 * st->K * 32768 / st->rate) * 15 >> 12) + 1;
  const int32_t depth = st->tone_db * 100;
  const int32_t s = mb_add(depth < -4000 ? -4602 : depth - 602, lin2mb(1638));
  // Each frame updates every eighth bin, rotating through the eight phases.
  st->shape_phase = (st->shape_phase + 1) & 7;
  for (int32_t k = st->shape_phase; k < E; k += 8) {
    int32_t m1 = kNs2WindowMinimumStart, m2 = kNs2WindowMinimumStart;
    for (int32_t i = std::max(k - h, st->low_bin); i <= k; ++i) m1 = std::min<int32_t>(m1, T[i]);
    for (int32_t i = k; i <= std::min(k + h, E - 1); ++i) m2 = std::min<int32_t>(m2, T[i]);
    const int32_t e = mb_add(zeta[k] - 2408, -2408);
    const int32_t f = mb_add(-4816, s + std::min(e, 0)) + std::max(m1, m2);
    const int32_t t = f < -4815 ? f + 4816 : 0;
    const int32_t m = std::min<int32_t>(mb_add(std::min<int32_t>(T[k], t), -8000), 0);
    const int32_t o = std::min<int32_t>(mb_add(T[k], -8000), 0);
    const int32_t v = std::max(2 * std::clamp(m - o, -16384, 16383), std::max(depth, -4000));
    int16_t& off = st->shaping[k];
    // The offset moves down toward v no further than off + shape_release_mb per update, and up
    // through the attack bound.
    if (v < off) {
      off = mb16(std::max(v, off + c.shape_release_mb));
    } else {
      off = mb16(std::min(v, static_cast<int32_t>(mb_add(mb_add(depth - 1204, off + c.shape_attack_mb), off))));
    }
  }
  // The offsets take the place of marks, which ns2_linear_gains adds to the gains.
  std::copy(st->shaping, st->shaping + st->K, st->marks);
}

void ns2_gain_rule(qemoug_ns2_state* st, int32_t gain_input) {
  Ns2Buffers& buf = ns2_buffers(st);
  int16_t* zeta = buf.chan_work;
  const int32_t CH = st->CH, L = st->history_len;
  // 1, 2. History ring and the median over the look-ahead window.
  st->hist_pos = (st->hist_pos + 1) % L;
  std::copy(zeta, zeta + CH, st->zeta_hist + st->hist_pos * CH);
  if (st->median_len > 1) {
    for (int32_t ch = 0; ch < CH; ++ch) {
      for (int32_t i = 0; i < st->median_len; ++i) {
        const int32_t slot = (st->hist_pos - i + L) % L;
        buf.median[i] = st->zeta_hist[slot * CH + ch];
      }
      zeta[ch] = static_cast<int16_t>(ns2_median(buf.median, st->median_len));
    }
  }
  // 3. Isolation; the transient path reads the medians before it.
  if (st->transient_on) std::copy(zeta, zeta + CH, st->tr_median);
  ns2_remove_isolated(st, zeta);
  if (st->transient_on) ns2_transient_gains(st, zeta);
  // 5. Global floor from the overall speech presence.
  const int32_t H = mb2lin(st->no_speech_mb);
  if (H < 32735) {
    int64_t sum = 0;
    for (int32_t ch = 0; ch < CH; ++ch) {
      if (zeta[ch] >= -602) sum += zeta[ch] + 602;
    }
    // Every 512 of the sum adds 2048 to t: a sum of 4096 gives t 16384 and o = lin2mb(H + half of
    // 32767 - H).
    const int32_t t = static_cast<int32_t>(cap_unit_q15((sum >> 9) << 11));
    const int32_t o = lin2mb(H + mul_q15(t, 32767 - H));
    // psi decays by psi_decay_mb per frame but not below o. When H reaches 32735 the floor is off.
    st->psi = std::max(st->psi + st->psi_decay_mb, o);
  } else {
    st->psi = 0;
  }
  // 8. Floor offset coupled to the output gain control's gain.
  const int32_t a = std::clamp(gain_input >> 17, 128, 12800);
  const int32_t delta = std::max(-mul_q15(lin2mb(a) + 4816, 16383), st->coupled_limit_mb);
  // Low-frequency attenuation set-up.
  const bool lf = st->low_freq_limit_mb < -50;
  // j0 is the band for 600, halved when runs[0][0] is 2 and clamped to 1..BU - 1. r averages the
  // noise of bands j0 - 1 and j0.
  int32_t j0 = ns2_bins_of(600, st->K, st->rate);
  if (st->runs[0][0] == 2) j0 >>= 1;
  j0 = std::clamp(j0, 1, st->BU - 1);
  const int32_t r = (st->noise_spread[j0 - 1] + st->noise_spread[j0]) >> 1;
  // sigma is the slope for the low-band cut: a limit of -1000 gives 262144000/23632 = 11092.
  // Beyond 2953 it is kMax16.
  const int32_t sigma = -st->low_freq_limit_mb > 2953 ? kMax16 : static_cast<int32_t>((int64_t{-st->low_freq_limit_mb} << 18) / 23632);

  for (int32_t ch = 0; ch < CH; ++ch) {
    const int32_t band = st->chan_band[ch];
    // 6, 7. Target and smoothing.
    const int32_t u = zeta[ch] < -8000 ? kMbFloor : 2 * zeta[ch];
    int32_t g = mb16(ns2_smooth_gain(st, u, st->gain_prev[ch]));
    st->gain_prev[ch] = static_cast<int16_t>(g);
    // 9, 10, 11. Floors, the transient path's share and the global floor.
    int32_t lambda = st->lambda[band];
    if (st->transient_on) lambda = std::min(lambda, mul_q15(-2000, st->tr_activity));
    // g is at least delta + lambda and at most 0 before the transient share and psi are added.
    g = std::min(std::max(g, delta + lambda), 0);
    if (st->transient_on) {
      if (st->tr_limit[ch] < 0) g += st->tr_limit[ch];
      const int32_t w = st->tr_weight;
      g = mul_q15(st->tr_gain[ch], w) + mul_q15(g, 32767 - w);
    }
    g += st->psi;
    // 12. Low-frequency attenuation of bin channels in quiet low bands.
    if (lf && band < j0 && ch < st->E && g < -5) {
      // Low bands quieter than r are cut in proportion to the gap, by no more than
      // low_freq_limit_mb.
      const int32_t x = std::max(st->low_freq_limit_mb, mul_q15(std::min(r - st->noise_spread[band], 0), sigma));
      g += x;
    }
    // 13. Absolute floor.
    zeta[ch] = mb16(std::max<int32_t>(g, st->curve3[band]));
  }
}

void ns2_look_ahead(qemoug_ns2_state* st, const int16_t* work, int16_t exp, int16_t* delayed, int16_t* delayed_exp) {
  const int32_t K = st->K, U = st->U;
  // With no look-ahead slots the frame passes straight through. Bins from U to K are always
  // zeroed.
  if (st->K3 == 0) {
    std::copy(work, work + 2 * U, delayed);
    std::fill(delayed + 2 * U, delayed + 2 * K, 0);
    *delayed_exp = exp;
    return;
  }
  int16_t* slot = st->delay_spec + st->delay_pos * 2 * K;
  int16_t* marks = st->delay_marks + st->delay_pos * K;
  // The slot holds the frame from K3 frames back and is read before the current frame overwrites
  // it.
  std::copy(slot, slot + 2 * U, delayed);
  std::fill(delayed + 2 * U, delayed + 2 * K, 0);
  *delayed_exp = st->delay_exp[st->delay_pos];
  std::copy(work, work + 2 * U, slot);
  st->delay_exp[st->delay_pos] = exp;
  // The marks or offsets of the delayed frame take the place of the current.
  for (int32_t k = 0; k < U; ++k) std::swap(marks[k], st->marks[k]);
  st->delay_pos = (st->delay_pos + 1) % st->K3;
}

void ns2_linear_gains(qemoug_ns2_state* st) {
  Ns2Buffers& buf = ns2_buffers(st);
  const int16_t* g = buf.chan_work;
  for (int32_t ch = 0; ch < st->CH; ++ch) {
    int32_t v = g[ch];
    // Tonal bins get 0 mb, a gain of mb2lin(0). In shaping mode the offset is added to the gain.
    if (ch < st->E && st->tone_db > 0 && st->marks[ch]) v = 0;
    if (ch < st->E && st->tone_db < 0) v += st->marks[ch];
    buf.chan_gain[ch] = mb2lin(v);
  }
  if (st->comfort_mode == 0) return;
  int32_t e = kMbFloor;
  for (int32_t j = 0; j < st->BU; ++j) e = std::max<int32_t>(e, st->noise_spread[j]);
  int32_t k = 0;
  while (e + 602 * k < -601) ++k;
  st->nu_shift = k + 2;
  for (int32_t j = 0; j < st->B; ++j) {
    const int32_t n = j < st->BU ? st->noise_spread[j] : kMbFloor;
    const int16_t v = mb2lin(602 * k + n);
    for (int32_t b = st->band_start[j]; b < st->band_start[j + 1]; ++b) st->nu[b] = v;
  }
}

void ns2_apply_gains(qemoug_ns2_state* st, int16_t* X, int16_t* exp) {
  const Ns2Buffers& buf = ns2_buffers(st);
  const int32_t K = st->K, U = st->U;
  int16_t* nu = st->nu;
  if (st->comfort_mode != 0) {
    // nu is halved until its maximum is at most cn_scale, and each halving lowers its exponent c.
    int32_t m = ns_max(nu, K);
    int32_t c = st->nu_shift;
    while (m > st->cn_scale) {
      m >>= 1;
      for (int32_t k = 0; k < K; ++k) nu[k] = static_cast<int16_t>(nu[k] >> 1);
      --c;
    }
    const int32_t x = *exp;
    // Aligns the spectrum exponent x with c. A positive f shifts X down, a small negative f shifts
    // nu down, and f of -31 or less zeroes nu.
    const int32_t f = x - c;
    if (f > 0) {
      const int shift = x < f ? x + 1 : f;
      for (int32_t i = 0; i < 2 * K; ++i) X[i] = static_cast<int16_t>(X[i] >> std::min(shift, 31));
      *exp = static_cast<int16_t>(x < f ? -1 : c);
    } else if (f > -31 && f < 0) {
      for (int32_t k = 0; k < K; ++k) nu[k] = static_cast<int16_t>(nu[k] >> -f);
    } else if (f <= -31) {
      std::fill(nu, nu + K, 0);
    }
  }
  for (int32_t k = 0; k < U; ++k) {
    const int32_t band = st->bin_band[k];
    const int32_t ch = k < st->E ? k : st->E + band - st->BE;
    const int32_t factor = buf.chan_gain[ch];
    int16_t* z = X + 2 * k;
    // Comfort mode 2 replaces every bin with noise. Mode 1 replaces only bins whose gain is below
    // comfort_threshold_q15. Otherwise the bin is scaled by its gain.
    if (st->comfort_mode == 2) {
      const int32_t h = mul_q15_round32(nu[k], mb2lin(st->curve1[band] - 125));
      const int32_t r1 = random_fix(st), r2 = random_fix(st);
      z[0] = sat16(2 * mul_q15_round32(r1, h));
      z[1] = sat16(2 * mul_q15_round32(r2, h));
    } else if (st->comfort_mode == 1 && factor < st->comfort_threshold_q15) {
      const int32_t h = mul_q15_round32(mul_q15_round32(factor, nu[k]), 28381);
      const int32_t r1 = random_fix(st), r2 = random_fix(st);
      z[0] = sat16(2 * mul_q15_round32(r1, h));
      z[1] = sat16(2 * mul_q15_round32(r2, h));
    } else {
      z[0] = mul_q15_round(z[0], factor);
      z[1] = mul_q15_round(z[1], factor);
    }
  }
  // Outside the edges nothing passes.
  std::fill(X, X + 2 * st->low_bin, 0);
  std::fill(X + 2 * U, X + 2 * K, 0);
}

}  // namespace qemo
