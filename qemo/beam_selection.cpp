// Beam decision and the delayed cross-fading mix.
#include "beam_selection.h"

#include <algorithm>

#include "fixed_point.h"

namespace qemo {
namespace {

// mux_ctrl skips any output whose held level is at or below this; above_background never yields
// less than 0.
constexpr int32_t kNoHeldLevel = -32767;  // held levels at or below: no beam

// Level minus background, clamped to int16 and then to at least 0; e.g. a level of -3000 over a
// background of -4500 gives 1500, while a level under its background gives 0.
int32_t above_background(const bli_output& o) {
  return std::max<int32_t>(0, sat16(int64_t{o.level_cdb} - o.background_cdb));
}

// The beam reported to callers: the selected one, or, while the initial beam
// is selected, the loudest other output (a direction hint before any switch).
int reported_beam(const qemoug_mux_state& mx) {
  if (mx.selected != mx.initial) return mx.selected;
  // Starting from -1 lets any held level of 0 or more win; the strict comparison keeps the
  // lowest-numbered output on ties, and with a single output the result is 0.
  int best = 0;
  int32_t best_held = -1;
  for (int i = 0; i < mx.outputs; ++i) {
    if (i == mx.initial) continue;
    if (mx.out[i].held_cdb > best_held) {
      best_held = mx.out[i].held_cdb;
      best = i;
    }
  }
  return best;
}

}  // namespace

// A level at or above the held one is taken at once and restarts the hold; a lower one is ignored
// while hold_count lasts. Example with hold_frames 3: a peak of 2000 followed by frames of 1000
// keeps 2000 for three frames and takes 1000 on the fourth; later falls are then followed every
// frame, since the count stays 0.
void mux_hold_level(mux_output& o, int32_t value_cdb, int32_t hold_frames) {
  if (value_cdb < o.held_cdb) {
    if (o.hold_count > 0) {
      --o.hold_count;
    } else {
      o.held_cdb = value_cdb;
    }
  } else {
    o.held_cdb = value_cdb;
    o.hold_count = hold_frames;
  }
}

void mux_ctrl(qemoug_mux_state& mx, const qemoug_bli_state& bli, uint32_t active_mask) {
  // Only active outputs update their held level; an inactive one keeps its last value but is not a
  // candidate below.
  for (int i = 0; i < mx.outputs; ++i) {
    if (active_mask & (1u << i)) mux_hold_level(mx.out[i], above_background(bli.out[i]), mx.hold_frames);
  }
  int best = -1;
  for (int i = 0; i < mx.outputs; ++i) {
    if (!(active_mask & (1u << i)) || mx.out[i].held_cdb <= kNoHeldLevel) continue;
    // Strict comparison: among equal held levels the lowest-numbered active output wins.
    if (best < 0 || mx.out[i].held_cdb > mx.out[best].held_cdb) best = i;
  }
  // With no active candidate, output 0 is tested, and it is selected only if it passes the same
  // two conditions.
  if (best < 0) best = 0;
  const mux_output& b = mx.out[best];
  // Switch only to a beam that is clearly louder and still rising: a beam
  // that merely holds an old peak does not take over.
  if (int64_t{b.held_cdb} - mx.out[mx.selected].held_cdb >= mx.threshold_cdb &&
      b.held_cdb > b.prev_held_cdb) {
    // Only the targets change here; mux_rt moves the gains toward them sample by sample, so a
    // switch is heard as a cross-fade.
    for (int i = 0; i < mx.outputs; ++i) mx.out[i].target = 0;
    mx.out[best].target = 1;
    mx.selected = static_cast<int16_t>(best);
  }
  // Stored for every output, active or not, so the next call's "still rising" test compares
  // against this frame.
  for (int i = 0; i < mx.outputs; ++i) mx.out[i].prev_held_cdb = mx.out[i].held_cdb;
}

void mux_rt(qemoug_mux_state& mx, const int16_t* samples) {
  const int hop = mx.hop;
  // Each delay line is a ring of lookback_frames frames; write_pos stays a multiple of hop, so the
  // wrap lands exactly on 0.
  const int32_t ring = int32_t{mx.lookback_frames} * hop;
  for (int i = 0; i < mx.outputs; ++i) {
    std::copy(samples + i * hop, samples + (i + 1) * hop, mx.out[i].delay + mx.write_pos);
  }
  mx.write_pos += hop;
  if (mx.write_pos >= ring) mx.write_pos = 0;
  // The accumulator saturates: two beams in mid-fade must not wrap.
  std::fill(mx.mixed, mx.mixed + hop, int16_t{0});
  for (int i = 0; i < mx.outputs; ++i) {
    mux_output& o = mx.out[i];
    // An output that is fully faded out and not chosen adds nothing, so it is skipped.
    if (o.gain_q15 <= 0 && o.target <= 0) continue;
    // After the advance, write_pos points at the oldest frame in the ring, written lookback_frames
    // - 1 calls ago (with one look-back frame, the frame just written); e.g. four look-back frames
    // delay the audio by three frames.
    const int16_t* x = o.delay + mx.write_pos;
    const int32_t target = o.target * 32767;
    // The gain moves by gain_step_q15 after each sample, so a full fade takes about the cross-fade
    // length; e.g. 10 ms at 16 kHz is 160 samples and a step of 204.
    for (int n = 0; n < hop; ++n) {
      mx.mixed[n] = sat16(int32_t{mx.mixed[n]} + mul_q15_round(x[n], o.gain_q15));
      if (target > o.gain_q15) {
        o.gain_q15 = cap_unit_q15(o.gain_q15 + mx.gain_step_q15);
      } else {
        o.gain_q15 = std::max(o.gain_q15 - mx.gain_step_q15, 0);
      }
    }
  }
  // Kept in a ring of the same length as the delay lines and advanced the same way, so the word
  // read by mux_current_history after this call was written as many calls earlier as the audio
  // frame just mixed.
  mx.history[mx.history_pos] =
      static_cast<uint16_t>((mx.selected & 0xFF) << 8 | (reported_beam(mx) & 0xFF));
  mx.history_pos = static_cast<int16_t>(mx.history_pos + 1 >= mx.lookback_frames ? 0 : mx.history_pos + 1);
}

// Meant for use after mux_rt: history_pos then points past the newest word, at the oldest one.
uint16_t mux_current_history(const qemoug_mux_state& mx) { return mx.history[mx.history_pos]; }

}  // namespace qemo

extern "C" int qemoug_mux_init(qemoug_context* ctx) {
  using namespace qemo;
  const BlockRef& b = block(ctx, BLID_MUX);
  const BlockRef& sys = block(ctx, BLID_SYSTEM);
  // A missing mux or system block is not an error: init succeeds without creating the multiplexer.
  if (!b.present() || !sys.present()) return 0;
  const int outputs = ctx->outputs, hop = ctx->hop;
  if (!b.has(kMuxBlockWords) || !sys.has(kSysHop + 1) || outputs < 1 || outputs > kMaxOutputs || hop < 1) return -1;
  // Whole samples per millisecond, e.g. 16 at 16000 Hz; the look-back in frames follows, e.g. 16 x
  // 40 ms / hop 128 = 5.
  const int32_t per_ms = ctx->rate_hz / 1000;
  const int32_t fade_samples = per_ms * b.at(kMuxCrossfadeMs);
  const int32_t frame_words = sys.at(kSysHop);
  const int32_t lookback = frame_words > 0 ? (per_ms * b.at(kMuxLookbackMs)) / frame_words : 0;
  const int16_t initial = b.at(kMuxInitialBeam);
  // Refused: an empty cross-fade (its length divides), a look-back shorter
  // than one frame, a frame length other than the hop (the delay lines are
  // sized from it), an initial beam that is no output.
  if (fade_samples < 1 || frame_words != hop || lookback < 1 || initial < 0 || initial >= outputs) {
    return -1;
  }
  auto* mx = alloc_array<qemoug_mux_state>(ctx, 1);
  if (alloc_failed(ctx, mx)) return -1;
  int16_t* delay[kMaxOutputs] = {};
  for (int i = 0; i < outputs; ++i) {
    delay[i] = alloc_array<int16_t>(ctx, lookback * hop);
    if (alloc_failed(ctx, delay[i])) return -1;
  }
  int16_t* mixed = alloc_array<int16_t>(ctx, hop);
  int16_t* multibeam = alloc_array<int16_t>(ctx, outputs * hop);
  uint16_t* history = alloc_array<uint16_t>(ctx, lookback);
  if (alloc_failed(ctx, mixed) || alloc_failed(ctx, multibeam) || alloc_failed(ctx, history)) return -1;
  // In a sizing pass, init stops after the allocations and returns 0 without filling the state or
  // setting ctx->mux.
  if (sizing_pass(ctx)) return 0;
  for (int i = 0; i < outputs; ++i) mx->out[i].delay = delay[i];
  mx->hop = static_cast<int16_t>(hop);
  mx->outputs = static_cast<int16_t>(outputs);
  mx->gain_step_q15 = static_cast<int16_t>(32767 / fade_samples);
  mx->lookback_frames = static_cast<int16_t>(lookback);
  // Hold time in 8 ms frames: 100 ms gives 12 frames, and anything below 9 ms gives one frame.
  mx->hold_frames = static_cast<int16_t>(b.at(kMuxHoldMs) < 9 ? 1 : b.at(kMuxHoldMs) >> 3);
  mx->threshold_cdb = b.at(kMuxThresholdCdb);
  mx->selected = initial;
  mx->initial = initial;
  mx->mixed = mixed;
  mx->multibeam = multibeam;
  mx->history = history;
  // Only the initial beam has a target, so the mix fades toward it from the start.
  mx->out[initial].target = 1;
  ctx->mux = mx;
  return 0;
}

namespace qemo {

void mux_slot_ctrl(qemoug_context* ctx, uint32_t active_mask) { mux_ctrl(*ctx->mux, *ctx->bli, active_mask); }

void mux_slot_rt(qemoug_context* ctx, int16_t* out) { mux_rt(*ctx->mux, out); }

void mux_slot_bli_get(qemoug_context* ctx, int16_t* above, int16_t* level, int16_t* background, int16_t* held) {
  const qemoug_bli_state& bli = *ctx->bli;
  const qemoug_mux_state& mx = *ctx->mux;
  for (int i = 0; i < bli.outputs; ++i) {
    const bli_output& o = bli.out[i];
    if (above != nullptr) above[i] = static_cast<int16_t>(above_background(o));
    if (level != nullptr) level[i] = sat16(o.level_cdb);
    if (background != nullptr) background[i] = sat16(o.background_cdb);
    if (held != nullptr) held[i] = i < mx.outputs ? sat16(mx.out[i].held_cdb) : int16_t{0};
  }
}

void mux_slot_bli_peak(qemoug_context* ctx, int16_t* out) {
  const qemoug_mux_state& mx = *ctx->mux;
  for (int i = 0; i < mx.outputs; ++i) out[i] = sat16(mx.out[i].held_cdb);
}

uint16_t mux_slot_history_word(const qemoug_context* ctx) { return mux_current_history(*ctx->mux); }

int16_t* mux_slot_multibeam_buffer(qemoug_context* ctx) { return ctx->mux->multibeam; }

int16_t* mux_slot_crossfaded_frame(qemoug_context* ctx) { return ctx->mux->mixed; }

int16_t* mux_slot_processed_mark(qemoug_context* ctx) { return &ctx->mux->processed; }

}  // namespace qemo
