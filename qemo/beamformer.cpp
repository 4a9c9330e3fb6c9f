// Beam forming: steering, per-bin subset choice and combining.
#include "beamformer.h"

#include <algorithm>

#include "fixed_point.h"

namespace qemo {
namespace {

// 32767 / m for subsets of m microphones.
constexpr int16_t kRecipTable[16] = {0,    32767, 16383, 10922, 8191, 6553, 5461, 4681,
                                     4095, 3640,  3276,  2978,  2730, 2520, 2340, 2184};

// (a.re + i a.im)(b.re + i b.im), each Q15 product rounded.
cplx16 mul_round(cplx16 a, cplx16 b) {
  const cplx32 z = cmul_q15_round_each({a.re, a.im}, {b.re, b.im});
  return {static_cast<int16_t>(z.re), static_cast<int16_t>(z.im)};
}

// sum * recip / 32768, rounded and saturated.
int16_t scale_sum(int32_t sum, int16_t recip_q15) { return mul_q15_round(sum, recip_q15); }

// z scaled to magnitude target (z / |z| * target).
cplx16 rescale(cplx16 z, int32_t target) {
  const int32_t m = mardns_magnitude(z);
  return {sat16(int64_t{z.re} * target / m), sat16(int64_t{z.im} * target / m)};
}

cplx16 subset_average(const mardns_shared& sh, const mardns_subset& sub, int bin) {
  int32_t re = 0, im = 0;
  for (int k = 0; k < sh.mics; ++k) {
    if (sub.mask & (1 << k)) {
      re += sh.steered[k][2 * bin];
      im += sh.steered[k][2 * bin + 1];
    }
  }
  const int16_t r = sub.mics < 16 ? kRecipTable[sub.mics] : static_cast<int16_t>(32767 / sub.mics);
  return {scale_sum(re, r), scale_sum(im, r)};
}

// Forms one part into out over bins lo..hi-1. choice_in: the beam's per-bin
// choice to reuse (reference beam sharing it), else null; choice_out: where to
// store this part's choice, or null.
void form_part(const qemoug_mardns_state& st, const mardns_part& p, const int16_t* const* mic,
               int16_t* out, const int16_t* choice_in, int16_t* choice_out) {
  const mardns_shared& sh = *st.shared;
  // Steering: a microphone with a table is rotated, one without is used as is.
  for (int k = 0; k < sh.mics; ++k) {
    if (!(p.mic_mask & (1 << k))) continue;
    int16_t* s = sh.steered[k];
    s[0] = mic[k][0];
    s[1] = mic[k][1];
    if (p.steer[k] != nullptr) {
      for (int j = st.lo; j < st.hi; ++j) set_bin(s, j, mul_round(bin_at(mic[k], j), bin_at(p.steer[k], j)));
    } else {
      std::copy(mic[k] + 2 * st.lo, mic[k] + 2 * st.hi, s + 2 * st.lo);
    }
  }
  for (int j = st.lo; j < st.hi; ++j) {
    int candidates = 0;
    int chosen = 1;
    int64_t least = 0;
    for (int s = 1; s < p.subset_count; ++s) {
      if (p.subsets[s].limit <= j) continue;
      const cplx16 a = subset_average(sh, p.subsets[s], j);
      set_bin(sh.subset_avg, s, a);
      const int64_t pw = bin_power(a);
      if (candidates == 0 || pw < least) {
        least = pw;
        chosen = s;
      }
      ++candidates;
    }
    if (choice_in != nullptr) {
      // The reference beam follows the beam's choice when that subset is a
      // candidate here; otherwise it takes its default subset.
      chosen = choice_in[j];
      if (chosen < 1 || chosen >= p.subset_count || p.subsets[chosen].limit <= j) candidates = 0;
    }
    if (choice_out != nullptr) choice_out[j] = static_cast<int16_t>(chosen);
    if (candidates == 0 || p.mode == 0) {
      set_bin(out, j, subset_average(sh, p.subsets[0], j));
      continue;
    }
    const cplx16 best = bin_at(sh.subset_avg, chosen);
    if (p.mode == 1) {
      set_bin(out, j, best);
      continue;
    }
    const int32_t best_mag = mardns_magnitude(best);
    int32_t re = 0, im = 0;
    for (int s = 1; s < p.subset_count; ++s) {
      if (p.subsets[s].limit <= j) continue;
      // Mode 2 sums unit phasors (each at the chosen magnitude), mode 3 the
      // averages themselves.
      const cplx16 a = p.mode == 2 ? rescale(bin_at(sh.subset_avg, s), best_mag) : bin_at(sh.subset_avg, s);
      re += a.re;
      im += a.im;
    }
    const cplx16 sum = {scale_sum(re, p.count_recip_q15), scale_sum(im, p.count_recip_q15)};
    set_bin(out, j, p.mode == 2 ? sum : rescale(sum, best_mag));
  }
}

void clear_outside(const qemoug_mardns_state& st, int16_t* out) {
  std::fill(out, out + 2 * st.lo, int16_t{0});
  std::fill(out + 2 * st.hi, out + 2 * st.shared->bins, int16_t{0});
}

}  // namespace

int32_t mardns_magnitude(cplx16 z) { return magnitude_max_plus_min(z.re, z.im); }

uint32_t mardns_isqrt(uint64_t v) {
  uint64_t r = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(r);
}

int mardns_form(const qemoug_mardns_state& st, const int16_t* const* mic, int16_t* beam,
                int16_t* refbeam) {
  if (st.flags & kMardnsPassThrough) {
    std::copy(mic[st.pass_mic] + 2 * st.lo, mic[st.pass_mic] + 2 * st.hi, beam + 2 * st.lo);
    clear_outside(st, beam);
    return 1;
  }
  const bool has_ref = st.flags & kMardnsHasRefBeam;
  const bool shares = has_ref && (st.flags & kMardnsRefSharesChoice);
  int16_t* choice = shares ? st.shared->choice : nullptr;
  form_part(st, st.beam, mic, beam, nullptr, choice);
  clear_outside(st, beam);
  if (!has_ref) return 1;
  form_part(st, st.ref, mic, refbeam, choice, nullptr);
  clear_outside(st, refbeam);
  return 2;
}

}  // namespace qemo
