// The beamformer's two per-bin suppressors: the nonlinear one attenuates bins
// where the beam keeps much less energy than the microphones (sound that the
// beam cancels is not the talker); the low-frequency one pulls the lowest band
// down to the beam-to-microphone ratio of a reference band above it.
#include <algorithm>
#include <bit>

#include "beamformer.h"
#include "fixed_point.h"

namespace qemo {
namespace {

constexpr int16_t kSwitchedOffAbove = 32763;
constexpr int32_t kNlpRiseQ15 = 8191;        // a gain rises by at most 1/4 of itself
constexpr int32_t kNlpKeepQ15 = 0x5FFF;      // ... but at least to 3/4 old + 1/4 target
constexpr int32_t kNlpFallQ15 = 29490;       // a gain falls by at most 10 % per frame
constexpr int32_t kNlpRatioLimitQ15 = 21821; // ratios above ~0.67 are left alone

// Mean power of the unsteered microphones of a part in one bin.
int64_t mean_mic_power(const mardns_shared& sh, const mardns_part& p, const int16_t* const* mic, int j) {
  int64_t sum = 0;
  for (int k = 0; k < sh.mics; ++k) {
    if (p.mic_mask & (1 << k)) sum += bin_power(bin_at(mic[k], j));
  }
  return mul_q15_round_wide(sum, p.mean_recip_q15);
}

// Beam power P and microphone power M of one bin, each the larger of beam
// and reference beam when there is one.
void bin_powers(const qemoug_mardns_state& st, const int16_t* const* mic, const int16_t* beam,
                const int16_t* refbeam, int j, int64_t& p, int64_t& m) {
  p = bin_power(bin_at(beam, j));
  m = mean_mic_power(*st.shared, st.beam, mic, j);
  if (st.flags & kMardnsHasRefBeam) {
    p = std::max(p, bin_power(bin_at(refbeam, j)));
    m = std::max(m, mean_mic_power(*st.shared, st.ref, mic, j));
  }
}

// x * g >> 15 on both parts (g a Q15 gain, at most 32767: no overflow).
void scale_bin(int16_t* s, int j, int32_t g_q15) {
  s[2 * j] = static_cast<int16_t>(mul_q15(s[2 * j], g_q15));
  s[2 * j + 1] = static_cast<int16_t>(mul_q15(s[2 * j + 1], g_q15));
}

// Right shift that leaves the larger of two non-negative values with at most
// 14 significant bits, so that both fit a Q15 division.
int common_shift(int64_t a, int64_t b) {
  const int bits = std::bit_width(static_cast<uint64_t>(std::max(a, b)));
  return bits > 14 ? bits - 14 : 0;
}

}  // namespace

void mardns_nlp(qemoug_mardns_state& st, const int16_t* const* mic, int16_t* beam, int16_t* refbeam) {
  if (!(st.flags & kMardnsSuppressors) || st.nlp_threshold_q15 > kSwitchedOffAbove) return;
  const int32_t t = st.nlp_threshold_q15;
  const bool has_ref = st.flags & kMardnsHasRefBeam;
  for (int j = st.lo; j < st.hi; ++j) {
    int64_t p, m;
    bin_powers(st, mic, beam, refbeam, j, p, m);
    const int64_t sp = mardns_isqrt(static_cast<uint64_t>(p));
    const int64_t sm = mardns_isqrt(static_cast<uint64_t>(m));
    // r = sqrt(P / M) in Q15: the beam's share of the microphones' amplitude.
    const int32_t r = (p >= m || sp == sm) ? 32767 : static_cast<int32_t>((sp << 15) / sm);
    int32_t u = 32767;
    if (r <= kNlpRatioLimitQ15 && t < r) u = (t << 15) / r;
    const int32_t g = st.nlp_gain_q15[j];
    int32_t next;
    if (u < g) {
      next = std::max(u, mul_q15(g, kNlpFallQ15));
    } else {
      next = std::max(std::min(g + mul_q15(g, kNlpRiseQ15), u), mul_q15(u, kNlpRiseQ15) + mul_q15(g, kNlpKeepQ15));
    }
    if (t < r) {
      scale_bin(beam, j, next);
      if (has_ref) scale_bin(refbeam, j, next);
    }
    st.nlp_gain_q15[j] = static_cast<int16_t>(next);
  }
}

void mardns_lfnlp(const qemoug_mardns_state& st, const int16_t* const* mic, int16_t* beam,
                  int16_t* refbeam) {
  if (!(st.flags & kMardnsSuppressors) || st.lf_floor_q15 > kSwitchedOffAbove || st.lo >= st.lf_ref_band_end) {
    return;
  }
  // Band sums in 64 bits: a loud band must not wrap into a quiet one.
  int64_t pl = 0, ml = 0, ph = 0, mh = 0;
  for (int j = st.lo; j < st.lf_ref_band_end; ++j) {
    int64_t p, m;
    bin_powers(st, mic, beam, refbeam, j, p, m);
    if (j < st.lf_low_band_end) {
      pl += p;
      ml += m;
    }
    if (j >= st.lf_ref_band_start) {
      ph += p;
      mh += m;
    }
  }
  int64_t q = mh >> 2;
  if (ph >= q) return;
  const int shift_h = common_shift(ph, q);
  ph >>= shift_h;
  q >>= shift_h;
  const int shift_l = common_shift(pl, ml);
  pl >>= shift_l;
  ml >>= shift_l;
  // Rh: the reference band's beam-to-microphone ratio (against a quarter of
  // the microphones); Rl: the low band's.
  const int32_t rh = ph == q ? 32767 : static_cast<int32_t>((ph << 15) / q);
  const int32_t rl = pl < ml ? static_cast<int32_t>((pl << 15) / ml) : 32767;
  if (rh >= rl) return;
  const int32_t g = std::max<int32_t>(static_cast<int32_t>((int64_t{rh} << 15) / rl), st.lf_floor_q15);
  if (g >= 32767) return;
  const int32_t gain = static_cast<int32_t>(mardns_isqrt(static_cast<uint64_t>(g) << 15));
  const int32_t width = st.lf_ref_band_start - st.lf_low_band_end;
  const int32_t step = width > 0 ? (32767 - gain) / width : 0;
  const bool has_ref = st.flags & kMardnsHasRefBeam;
  int32_t gj = gain;
  for (int j = st.lo; j < st.lf_ref_band_start; ++j) {
    scale_bin(beam, j, gj);
    if (has_ref) scale_bin(refbeam, j, gj);
    if (j >= st.lf_low_band_end) gj += step;  // back toward unity up to the reference band
  }
}

}  // namespace qemo
