/*
 * Delays one channel group by a fixed number of samples, using one ring buffer per channel. Init
 * converts the system delay to the frame's rate, picks the microphones for a negative delay and
 * the references otherwise, and sizes the ring. Apply writes each hop into the ring and reads back
 * a hop that lies that many samples behind. ctx->rpd is set only when the delay is non-zero, the
 * hop is positive and every allocation succeeded.
 */
#include "rpd.h"

#include <cstring>

#include "module_table.h"

namespace {
}

using namespace qemo;

extern "C" {

int qemoug_rpd_init(qemoug_context* ctx) {
  const int32_t delay_16k = block(ctx, BLID_SYSTEM).at(kSysDelaySamples);
  if (delay_16k == 0 || ctx->hop <= 0) return 0;
  // Samples at the frame's rate: D/2 at 8 kHz, D at 16, 1.5 D at 24, 2 D at 32.
  const int32_t d = (delay_16k + delay_16k * (ctx->rate_hz >> 10)) >> 4;
  const int32_t hop = ctx->hop;
  const int32_t magnitude = d < 0 ? -d : d;
  // Example: hop 128 and d = 300 give 3 frames and a 512-sample ring. That is one hop more than
  // the delay needs, so samples still waiting to be read are not overwritten by the incoming hop.
  const int32_t frames = (hop + magnitude - 1) / hop;
  const int32_t len = (frames + 1) * hop;
  // The ring's length and positions are 16-bit: longer delays are refused.
  if (len > INT16_MAX) return -1;
  const int32_t channels = d < 0 ? ctx->mics : ctx->references;
  rpd_state* st = alloc_array<rpd_state>(ctx, 1);
  int16_t* ring = alloc_array<int16_t>(ctx, len * channels);
  int16_t* out = alloc_array<int16_t>(ctx, hop * channels);
  if (sizing_pass(ctx)) return 0;
  if (st == nullptr || ring == nullptr || out == nullptr) return -1;
  *st = {static_cast<int16_t>(d), 0, static_cast<int16_t>(len), static_cast<int16_t>(channels), ring, out};
  ctx->rpd = st;
  return 0;
}

void qemoug_apply_rpd(qemoug_context* ctx, int16_t* mic, int16_t* ref, int16_t** new_mic, int16_t** new_ref) {
  rpd_state* st = ctx->rpd;
  const int32_t hop = ctx->hop, len = st->ring_len;
  const int32_t magnitude = st->delay < 0 ? -st->delay : st->delay;
  const int16_t* in = st->delay < 0 ? mic : ref;
  // Example: write_pos 256, magnitude 300, len 512 gives −44, which becomes 468, so the output
  // reads 468..511 and then 0..83.
  int32_t read = (st->write_pos - magnitude) % len;
  if (read < 0) read += len;
  for (int32_t c = 0; c < st->channels; ++c) {
    int16_t* ring = st->ring + static_cast<ptrdiff_t>(c) * len;
    std::memcpy(ring + st->write_pos, in + static_cast<ptrdiff_t>(c) * hop, sizeof(int16_t) * hop);
    int16_t* out = st->out + static_cast<ptrdiff_t>(c) * hop;
    for (int32_t i = 0, r = read; i < hop; ++i, r = (r + 1 == len ? 0 : r + 1)) out[i] = ring[r];
  }
  // len is a multiple of hop, so write_pos wraps exactly onto 0.
  st->write_pos = static_cast<int16_t>(st->write_pos + hop >= len ? 0 : st->write_pos + hop);
  if (st->delay < 0) {
    *new_mic = st->out;
  } else {
    *new_ref = st->out;
  }
}

}  // extern "C"
