#include "dcremoval.h"

#include "fixed_point.h"
#include "module_table.h"

namespace qemo {
namespace {

constexpr int32_t kMinCutoffHz = 10, kMaxCutoffHz = 500;
constexpr int32_t kHalfQ15 = 16383;

int init_one(qemoug_context* ctx, int id, dcremoval_state** slot, int32_t channels) {
  const BlockRef& blk = block(ctx, id);
  if (!blk.present()) return 0;
  if (channels > kMaxMics) return -1;
  dcremoval_state probe{};
  const bool valid = dcremoval_setup(ctx->rate_hz, &probe, blk);
  dcremoval_state* st = alloc_array<dcremoval_state>(ctx, 1);
  if (sizing_pass(ctx)) return 0;
  if (!valid || st == nullptr) return -1;
  *st = probe;
  *slot = st;
  return 0;
}

}  // namespace

bool dcremoval_setup(int32_t rate_hz, dcremoval_state* st, const BlockRef& blk) {
  if (!blk.has(kDcBlockWords)) return false;
  const int32_t mode = blk.at(kDcModeWord), cutoff = blk.at(kDcCutoffHz);
  if (mode < kDcFilter || mode > kDcOff || cutoff < kMinCutoffHz || cutoff > kMaxCutoffHz) return false;
  // c = 32439 - 9 x cutoff: about 0.99 at 10 Hz, 0.853 at 500 Hz (Q15);
  // squared at 8 kHz, where a sample spans twice the time.
  int32_t c = 32439 - 9 * cutoff;
  if (rate_hz == 8000) c = mul_q15(c, c);
  st->mode = static_cast<int16_t>(mode);
  st->pole_q15 = static_cast<int16_t>(c);
  st->gain_q15 = static_cast<int16_t>((c >> 1) + kHalfQ15);
  return true;
}

}  // namespace qemo

using namespace qemo;

extern "C" {

int qemoug_dcremoval_tx_init(qemoug_context* ctx) { return init_one(ctx, BLID_DCREMOVAL_TX, &ctx->dc_tx, ctx->mics); }
int qemoug_dcremoval_rx_init(qemoug_context* ctx) {
  return init_one(ctx, BLID_DCREMOVAL_RX, &ctx->dc_rx, ctx->references);
}

void qemoug_dcremove(qemoug_context* ctx, dcremoval_state* st, int16_t** channels, int32_t count) {
  if (st->mode == kDcOff) return;
  const int32_t c = st->pole_q15, g = st->gain_q15;
  for (int32_t ch = 0; ch < count; ++ch) {
    int16_t* x = channels[ch];
    int32_t s_prev = st->channel[ch].scaled_in, y_prev = st->channel[ch].out;
    for (int32_t i = 0; i < ctx->hop; ++i) {
      const int32_t s = mul_q15(x[i], kHalfQ15);
      // y = c y' + g (s - s'), held within +-16383 so that 2y fits. The sum
      // saturates: a wrap here would be an audible click.
      const int32_t diff = s - s_prev;
      const int32_t y = clamp_to(mul_q15(c, y_prev) + mul_q15(g, diff), kHalfQ15);
      if (st->mode == kDcFilter) x[i] = static_cast<int16_t>(2 * y);
      s_prev = s;
      y_prev = y;
    }
    st->channel[ch].scaled_in = static_cast<int16_t>(s_prev);
    st->channel[ch].out = static_cast<int16_t>(y_prev);
  }
}

}  // extern "C"
