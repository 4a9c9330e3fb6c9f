// Split mode: three consecutive engine spectra (N/2 bins, hop N/2) give one
// spectrum of N bins at twice the resolution, centred on the middle frame;
// the sum of each pair of sub-bins gives the middle frame back.
#include <algorithm>

#include "fixed_point.h"
#include "ns2_state.h"

namespace qemo {
namespace {

// (re, im) times j^p.
void rotate(int16_t* z, int p) {
  const int32_t re = z[0], im = z[1];
  switch (p & 3) {
    case 0: break;
    case 1: z[0] = sat16(-im); z[1] = static_cast<int16_t>(re); break;
    case 2: z[0] = sat16(-re); z[1] = sat16(-im); break;
    default: z[0] = static_cast<int16_t>(im); z[1] = sat16(-re); break;
  }
}

}  // namespace

void ns2_qmf_split(qemoug_ns2_state* st, const int16_t* in, int16_t in_exp, int16_t* aligned, int16_t* out,
                   int16_t* out_exp) {
  const int32_t bins = st->half_bins, values = 2 * bins;
  int16_t* h = st->history;
  std::copy(h + values, h + 3 * values, h);
  st->history_exp[0] = st->history_exp[1];
  st->history_exp[1] = st->history_exp[2];
  st->history_exp[2] = in_exp;
  st->phase = (st->phase + 1) & 3;
  int16_t* newest = h + 2 * values;
  for (int32_t k = 0; k < bins; ++k) {
    newest[2 * k] = in[2 * k];
    newest[2 * k + 1] = in[2 * k + 1];
    rotate(newest + 2 * k, (k & 1) ? -st->phase : st->phase);
  }
  const int16_t e = std::min({st->history_exp[0], st->history_exp[1], st->history_exp[2]});
  for (int f = 0; f < 3; ++f) {
    const int shift = std::min(st->history_exp[f] - e, 31);
    for (int32_t i = 0; i < values; ++i) aligned[f * values + i] = static_cast<int16_t>(h[f * values + i] >> shift);
  }
  const int16_t* O = aligned;
  const int16_t* M = aligned + values;
  const int16_t* W = aligned + 2 * values;
  const int back = (st->phase + 3) & 3;
  for (int32_t k = 0; k < bins; ++k) {
    for (int c = 0; c < 2; ++c) {
      const int32_t mid = M[2 * k + c] >> 1, side = (int32_t{O[2 * k + c]} + W[2 * k + c]) >> 2;
      out[4 * k + c] = static_cast<int16_t>(mid + side);
      out[4 * k + 2 + c] = static_cast<int16_t>(mid - side);
    }
    const int p = (k & 1) ? back : -back;
    rotate(out + 4 * k, p);
    rotate(out + 4 * k + 2, p);
  }
  *out_exp = e;
}

void ns2_qmf_sum(const int16_t* work, int32_t half_bins, int16_t* out) {
  for (int32_t k = 0; k < half_bins; ++k) {
    out[2 * k] = sat16(int32_t{work[4 * k]} + work[4 * k + 2]);
    out[2 * k + 1] = sat16(int32_t{work[4 * k + 1]} + work[4 * k + 3]);
  }
}

}  // namespace qemo
