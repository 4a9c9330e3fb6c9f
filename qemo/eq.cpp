#include "eq.h"

#include "fixed_point.h"
#include "module_table.h"

namespace qemo {
namespace {

// Point frequencies are in quarter hertz: 250 per 62.5 Hz bin.
constexpr int32_t kQuarterHzPerBin = 250;

// Bins [from, to) ramp from gain a in steps of (b - a) / (to - from). The
// difference is kept whole: wrapped to 16 bits it would turn a ramp between
// gains far apart (say -1 to 32767) around and wrap the gains themselves;
// whole, every ramp value lies between a and b.
void ramp(int16_t* gains, int32_t from, int32_t to, int32_t a, int32_t b) {
  const int32_t step = (b - a) / (to - from);
  for (int32_t k = from; k < to; ++k) gains[k] = static_cast<int16_t>(a + (k - from) * step);
}

}  // namespace

bool eq_build_curve(eq_state* st, int32_t fft_size, const BlockRef& blk) {
  const int32_t words = blk.at(0);
  const int32_t bins = fft_size / 2;
  if (!blk.has(words)) return false;
  if (blk.at(1) != 0) return true;  // all gains stay 0: the output is silenced
  int32_t b0 = 0, a = 0;
  for (int32_t w = 2; w + 1 < words; w += 2) {
    const int32_t f = static_cast<uint16_t>(blk.at(w)) / kQuarterHzPerBin;
    const int32_t e = blk.at(w + 1);
    if (f < b0 || f >= bins) return false;
    if (f > b0 && st != nullptr) ramp(st->gains_q11, b0, f, a, e);
    b0 = f;
    a = e;
  }
  if (st != nullptr) ramp(st->gains_q11, b0, bins, a, 0);
  return true;
}

}  // namespace qemo

using namespace qemo;

extern "C" {

int qemoug_eq_init(qemoug_context* ctx) {
  const int32_t bins = ctx->fft_analysis / 2;
  for (int i = 0; i < ctx->beams && i < kMaxOutputs; ++i) {
    const BlockRef& blk = block(ctx, BLID_EQ0 + i);
    if (!blk.present() || blk.at(0) <= 2) continue;
    if (!eq_build_curve(nullptr, ctx->fft_analysis, blk)) return -1;
    eq_state* st = alloc_array<eq_state>(ctx, 1);
    int16_t* gains = alloc_array<int16_t>(ctx, bins);
    if (sizing_pass(ctx)) continue;
    if (st == nullptr || gains == nullptr) return -1;
    st->gains_q11 = gains;
    eq_build_curve(st, ctx->fft_analysis, blk);
    ctx->eq[i] = st;
  }
  return 0;
}

void qemoug_eq_process_frame(qemoug_context*, int16_t* spectrum, const int16_t* gains_q11, int32_t bins) {
  for (int32_t k = 0; k < bins; ++k) {
    spectrum[2 * k] = apply_q11(spectrum[2 * k], gains_q11[k]);
    spectrum[2 * k + 1] = apply_q11(spectrum[2 * k + 1], gains_q11[k]);
  }
}

}  // extern "C"
