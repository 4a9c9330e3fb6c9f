// Beam links: a beam may borrow its lowest bins from one beam and its highest
// bins from another (where its own microphones resolve direction poorly),
// with short cross-fades at both seams.
#include <algorithm>

#include "beamformer.h"
#include "fixed_point.h"

namespace qemo {
namespace {

constexpr int kLowFadeBins = 4;
constexpr int32_t kLowFadeFirstQ15 = 0x5FFF;  // linked share of the first faded bin (3/4)
constexpr int32_t kLowFadeStepQ15 = 8191;     // ... falling by 1/4 per bin

// own * w_own + other * w_other, each Q15 product rounded.
cplx16 mix(cplx16 own, int32_t w_own, cplx16 other, int32_t w_other) {
  return {sat16(int32_t{mul_q15_round(own.re, w_own)} + mul_q15_round(other.re, w_other)),
          sat16(int32_t{mul_q15_round(own.im, w_own)} + mul_q15_round(other.im, w_other))};
}

}  // namespace

void mardns_link_beams(qemoug_mardns_state* const* states, int beams, int16_t* const* out) {
  for (int i = 0; i < beams; ++i) {
    const qemoug_mardns_state& st = *states[i];
    const int bins = st.shared->bins;
    int16_t* own = out[i];
    if (st.low_link > 0) {
      const int16_t* a = out[st.low_link - 1];
      std::copy(a, a + 2 * st.lo, own);
      const int end = std::min(bins, st.lo + kLowFadeBins);
      int32_t v = kLowFadeFirstQ15;
      for (int j = st.lo; j < end; ++j, v -= kLowFadeStepQ15) {
        set_bin(own, j, mix(bin_at(own, j), 32766 - v, bin_at(a, j), v));
      }
    }
    if (st.high_link > 0) {
      const int16_t* b = out[st.high_link - 1];
      int32_t x = st.ramp_step_q15;
      for (int j = 0; j < st.ramp_end; ++j) {
        const cplx16 o = bin_at(own, j), l = bin_at(b, j);
        if (j < st.ramp_start) {
          // Below the ramp only a beam with a reference beam borrowing from
          // one without keeps the weaker of the two bins.
          if (st.ramp_min_magnitude && bin_power(l) < bin_power(o)) set_bin(own, j, l);
          continue;
        }
        const cplx16 m = mix(o, 32767 - x, l, x);
        x += st.ramp_step_q15;
        set_bin(own, j, (!st.ramp_min_magnitude || bin_power(m) < bin_power(l)) ? m : l);
      }
      std::copy(b + 2 * st.ramp_end, b + 2 * bins, own + 2 * st.ramp_end);
    }
  }
}

}  // namespace qemo
