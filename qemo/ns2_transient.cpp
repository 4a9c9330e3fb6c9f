// The noise suppressor's transient path: a second measure against the
// lower sensitivity S2 finds short, speech-like events by their energy, the
// spectral change and where in frequency they lie; a score built from the
// frame classes blends per-channel path gains into the main gains and may
// limit channels that carry a transient rather than speech.
#include <algorithm>

#include "fixed_point.h"
#include "ns2_arith.h"
#include "ns2_state.h"

namespace qemo {
namespace {

constexpr int kClassFrames = 7;
constexpr int32_t kQuietFlux = 3276;
constexpr int32_t kSpeechFlux = 9831;

// Slot of the frame `back` frames before the newest in a history ring.
int32_t slot(const qemoug_ns2_state* st, int32_t back) {
  const int32_t L = st->history_len;
  return ((st->tr_pos - back) % L + L) % L;
}

int32_t energy_back(const qemoug_ns2_state* st, int32_t back) { return st->energy_hist[slot(st, back)]; }

int32_t largest_flux(const qemoug_ns2_state* st, int32_t frames) {
  int32_t m = 0;
  for (int32_t i = 0; i < std::min(frames, st->history_len); ++i) m = std::max<int32_t>(m, st->flux_hist[slot(st, i)]);
  return m;
}

// Channel index of a bin: bins up to E are their own channel, beyond it one
// more per band channel whose cumulative width stays below the bin.
int32_t channel_of_bin(const qemoug_ns2_state* st, int32_t b) {
  if (b <= st->E) return b;
  int32_t c = st->E + 1, edge = st->E;
  for (int32_t j = st->BE; j < st->BU; ++j) {
    edge += st->band_start[j + 1] - st->band_start[j];
    if (edge >= b) break;
    ++c;
  }
  return std::min(c, st->CH);
}

int32_t channel_of_hz(const qemoug_ns2_state* st, int32_t hz) {
  const int32_t scale = 2 * st->K * 32768 / st->rate;
  return channel_of_bin(st, mul_q15_round32(scale, hz) + 1);
}

// Band sums of z: below 2000 Hz, 2000 to 3500 Hz, 3500 to 7500 Hz (the last
// only from 16 kHz on); a band channel counts with its width.
void band_sums(const qemoug_ns2_state* st, const int16_t* z, int32_t sums[3]) {
  const int32_t edges[4] = {0, channel_of_hz(st, 2000), channel_of_hz(st, 3500),
                            st->rate >= 16000 ? channel_of_hz(st, 7500) : channel_of_hz(st, 3500)};
  for (int r = 0; r < 3; ++r) {
    int32_t s = 0;
    for (int32_t ch = edges[r]; ch < edges[r + 1] && ch < st->CH; ++ch) {
      const int32_t band = st->chan_band[ch];
      s += ch < st->E ? z[ch] : z[ch] * (st->band_start[band + 1] - st->band_start[band]);
    }
    sums[r] = s;
  }
}

void positive_parts(const qemoug_ns2_state* st, const int16_t* zeta, int16_t* z) {
  for (int32_t ch = 0; ch < st->CH; ++ch) z[ch] = static_cast<int16_t>(zeta[ch] > -603 ? zeta[ch] + 602 : 0);
}

// Class of the frame 5 before the newest.
int16_t frame_class(qemoug_ns2_state* st, int32_t speech_ref) {
  const int32_t E5 = energy_back(st, 5);
  if (E5 <= st->transient_level_q15) return 0;
  const int32_t F10 = largest_flux(st, 10);
  if (F10 >= kQuietFlux) {
    const int32_t edge = static_cast<int32_t>(mul_q16(E5, 43688));
    return (energy_back(st, 7) < edge && energy_back(st, 3) < edge) ? 8191 : 0;
  }
  // Isolation mask from the median over frames 8..4 before the newest,
  // applied to the measure of frame 5 before.
  Ns2Buffers& buf = ns2_buffers(st);
  const int32_t CH = st->CH;
  int16_t* median = st->tr_scratch;
  for (int32_t ch = 0; ch < CH; ++ch) {
    int16_t v[5];
    for (int i = 0; i < 5; ++i) v[i] = st->zeta2_hist[slot(st, 4 + i) * CH + ch];
    median[ch] = static_cast<int16_t>(ns2_median(v, 5));
  }
  ns2_isolation_mask(st, median, buf.zsum, st->tr_mask);
  const int16_t* z5 = st->zeta2_hist + slot(st, 5) * CH;
  int16_t* z = st->tr_scratch;
  for (int32_t ch = 0; ch < CH; ++ch) z[ch] = static_cast<int16_t>(st->tr_mask[ch] || z5[ch] <= -603 ? 0 : z5[ch] + 602);
  int32_t Z[3];
  band_sums(st, z, Z);
  const bool weak = E5 < speech_ref / 2;
  if (Z[1] < Z[0]) return weak ? 0 : 32767;
  if (Z[1] < 1 || weak) return 0;
  return E5 < speech_ref ? 16383 : 24575;
}

}  // namespace

void ns2_transient_measure(qemoug_ns2_state* st, const int16_t* work, int16_t exp) {
  const int32_t CH = st->CH;
  st->tr_pos = (st->tr_pos + 1) % st->history_len;
  std::copy(st->zeta2, st->zeta2 + CH, st->zeta2_hist + st->tr_pos * CH);
  // Energy of the bins that carry the (isolated) second measure.
  ns2_isolation_mask(st, st->zeta2, ns2_buffers(st).zsum, st->tr_mask);
  int32_t e = 0;
  for (int32_t k = 0; k < st->E; ++k) {
    if (st->tr_mask[k] || st->zeta2[k] <= 0) continue;
    const int32_t re = work[2 * k], im = work[2 * k + 1];
    e = cap16(e + mul_q15(re, re) + mul_q15(im, im));
  }
  int32_t v = e > 16383 ? kMax16 : ns_sqrt(2 * e);
  v = static_cast<int32_t>(floor_cap16<int64_t>(shift64(v, -exp), 0));
  st->energy_hist[st->tr_pos] = static_cast<int16_t>(v);
  st->flux_hist[st->tr_pos] = static_cast<int16_t>(st->flux);
}

void ns2_transient_gains(qemoug_ns2_state* st, const int16_t* zeta) {
  const int32_t n = st->frame_ms, CH = st->CH;
  const int32_t F = st->flux_hist[st->tr_pos];
  // 3. Speech reference: the energy of speech-like frames, decaying after
  // half a second without.
  const int32_t E5 = energy_back(st, 5);
  int32_t rs = static_cast<int32_t>(round_q16(st->speech_ref));
  const Ns2Constants& c = ns2_constants(st);
  if (F >= kSpeechFlux) {
    st->speech_ref = sat32(int64_t{st->speech_ref} + int64_t{c.speech_track} * (E5 - rs) * 2);
    st->speech_hold = c.speech_hold;
  } else if (st->speech_hold == 0) {
    st->speech_ref = sat32(int64_t{st->speech_ref} - int64_t{c.speech_decay} * rs * 2);
  } else {
    --st->speech_hold;
  }
  rs = static_cast<int32_t>(round_q16(st->speech_ref));

  // 4, 5. Frame class and the score.
  const int16_t J = frame_class(st, rs);
  const int32_t F10 = largest_flux(st, 10);
  if (F > 9829 && st->tr_score <= 1637) {
    std::fill(st->class_hist, st->class_hist + kClassFrames, 0);
    st->tr_score = 0;
  }
  if (st->class_hist[0] >= 16383) {
    st->tr_score += n * 32767 / 1500;
    st->tr_long_hold = 1500 / n;
    st->tr_short_hold = 80 / n;
  } else if (st->tr_short_hold > 0) {
    --st->tr_short_hold;
  } else {
    st->tr_score -= F10 < 9830 ? n * 32767 / 6000 : n * 32767 / 24000;
  }
  st->tr_score = clamp_unit_q15(st->tr_score);
  std::copy(st->class_hist + 1, st->class_hist + kClassFrames, st->class_hist);
  st->class_hist[kClassFrames - 1] = J;
  if (st->tr_long_hold == 0) {
    st->tr_score = 0;
    st->tr_activity = 0;
  } else {
    --st->tr_long_hold;
    st->tr_activity = clamp_unit_q15((st->tr_score - 6553) * 32768 / 22937);
  }
  st->tr_weight = mul_q15(st->transient_weight, st->tr_activity);

  // 6. Channel limits where the centre frame looks like a transient.
  int16_t* gamma = st->tr_scratch;
  std::copy(st->tr_median, st->tr_median + CH, gamma);
  std::fill(st->tr_limit, st->tr_limit + CH, int16_t{30000});
  const int32_t K3 = st->K3;
  const int32_t Fc = largest_flux(st, K3 + 5), Ec = energy_back(st, K3);
  int32_t unmark_below = 0;  // channels below this index lose their mark
  if (Ec > st->transient_level_q15) {
    const int32_t c2000 = channel_of_hz(st, 2000), c3500 = channel_of_hz(st, 3500);
    if (Fc < kQuietFlux) {
      int16_t* z = ns2_buffers(st).zsum;
      positive_parts(st, zeta, z);
      int32_t Z[3];
      band_sums(st, z, Z);
      if (Z[1] < Z[0] && Ec >= rs / 2) {
        unmark_below = (st->rate >= 16000 && Z[1] >= Z[2]) ? CH : c3500;
      } else if (Z[1] >= Z[0] && Z[1] >= 1 && Ec >= rs / 2) {
        unmark_below = Ec >= rs ? CH : c2000;
      }
    } else {
      const int32_t edge = static_cast<int32_t>(mul_q16(Ec, 43688));
      const int32_t after = K3 < 2 ? 0 : K3 - 2;
      if (energy_back(st, K3 + 2) < edge && energy_back(st, after) < edge) unmark_below = c3500;
    }
  }
  for (int32_t ch = 0; ch < std::min(unmark_below, CH); ++ch) {
    if (gamma[ch] >= 0) {
      st->tr_limit[ch] = static_cast<int16_t>(std::max<int32_t>(st->transient_mb, -gamma[ch]));
      gamma[ch] = kMbFloor;
    }
  }
  // 7. Path gains, doubled and smoothed like the main gains.
  for (int32_t ch = 0; ch < CH; ++ch) {
    const int32_t u = gamma[ch] < -8000 ? kMbFloor : 2 * gamma[ch];
    st->tr_gain[ch] = static_cast<int16_t>(floor_cap16(ns2_smooth_gain(st, u, st->tr_gain[ch]), kMbFloor));
  }
}

}  // namespace qemo
