// Output gain control: peak hold, compressor, expander, voice-gated boost,
// ceiling, and the in-frame gain ramp.
#include "gain_control.h"

#include <algorithm>

#include "agc_block.h"
#include "fixed_point.h"
#include "synanal.h"

namespace qemo {
namespace {

constexpr int kHoldFrames = 4;            // 32 ms of 8 ms frames
constexpr int32_t kBelowFullQ15 = 31129;  // 0.95: headroom under a target or ceiling
constexpr int32_t kUnity256 = 256;
constexpr int32_t kFullScale = 32767;
constexpr int32_t kMinPeak = 3;

// Target or ceiling word: below 256 a Q15 level w * 128, 256 full scale,
// above 256 full scale with the gain scaled by w / 256.
int32_t level_of_word(int32_t w) { return w < kUnity256 ? w * 128 : kFullScale; }

int32_t times_095(int32_t v) { return mul_q15(v, kBelowFullQ15); }

// Per-frame coefficient of a time constant: 0.7 * 8 / ms in Q15.
int32_t frame_coefficient(int32_t ms) { return static_cast<int32_t>(mul_q15_wide(262144 / ms, 22937)); }

int32_t log2_q10(int32_t x) { return __s16log2_fast(floor_cap16(x, 1)); }

}  // namespace

// Builds the state of one output from its block (nothing when absent).
int agc_instance_init(qemoug_context* ctx, const BlockRef& b, qemoug_agc_state** out) {
  *out = nullptr;
  if (!b.present()) return 0;
  if (!b.has(agc::kBlockWords) || ctx->hop < 1 || b.at(agc::kMode) < 0 || b.at(agc::kMode) > 2) return -1;
  const bool boost = b.at(agc::kMaxBoost256) > kUnity256;
  if (boost && (b.at(agc::kAttackMs) < 1 || b.at(agc::kReleaseMs) < 1)) return -1;
  // A target or ceiling of nothing (or less) would silence the output or
  // turn its sign.
  if (b.at(agc::kTarget256) < 1 || b.at(agc::kCeiling256) < 1) return -1;
  auto* st = alloc_array<qemoug_agc_state>(ctx, 1);
  if (alloc_failed(ctx, st)) return -1;
  if (sizing_pass(ctx)) return 0;
  st->mode = b.at(agc::kMode);
  st->hop = ctx->hop;
  const int32_t target_word = b.at(agc::kTarget256), ceiling_word = b.at(agc::kCeiling256);
  st->target = level_of_word(target_word);
  if (target_word < kUnity256) st->target = times_095(st->target);
  st->target_scale = target_word > kUnity256 ? target_word : 255;
  st->knee = b.at(agc::kExpanderKnee);
  st->floor_point = b.at(agc::kExpanderFloor);
  st->min_gain_256 = b.at(agc::kMinGain256);
  const int32_t span = st->knee - st->floor_point;
  st->slope_q15 = span > 0 ? ((kUnity256 - st->min_gain_256) << 15) / span
                           : kUnity256 - st->min_gain_256;
  st->has_boost = boost;
  st->boost_q16 = kAgcBoostFloorQ16;
  if (boost) {
    st->log_max_boost_q10 = log2_q10(b.at(agc::kMaxBoost256));
    st->log_unity_q10 = log2_q10(kUnity256);
    st->log_low_q10 = log2_q10(b.at(agc::kBoostLow));
    st->log_high_q10 = log2_q10(b.at(agc::kBoostHigh));
    const int32_t log_span = st->log_high_q10 - st->log_low_q10;
    // A boost band of zero width switches from full boost to none at once.
    st->log_slope_q15 = log_span > 0
                            ? static_cast<int32_t>((int64_t{st->log_max_boost_q10 - st->log_unity_q10} << 15) / log_span)
                            : 0;
    st->peak_gate = b.at(agc::kBoostPeakGate);
    st->vad_gate_q15 = b.at(agc::kBoostVadGateQ15);
    st->attack_q15 = frame_coefficient(b.at(agc::kAttackMs));
    st->release_q15 = frame_coefficient(b.at(agc::kReleaseMs));
  }
  st->vad_q15 = kFullScale;
  st->ceiling = level_of_word(ceiling_word);
  if (ceiling_word < kUnity256 || (ceiling_word == kUnity256 && boost)) st->ceiling = times_095(st->ceiling);
  st->ceiling_scale = ceiling_word > kUnity256 ? ceiling_word : kUnity256;
  st->limiter_off = target_word == kUnity256 && ceiling_word == kUnity256 && !boost;
  st->gain_q15 = kFullScale;
  st->ramp_q15 = kFullScale / ctx->hop;
  *out = st;
  return 0;
}


namespace {

// 1. Peak of the frame, or of the overlap ring when that is louder (a loud
// sample about to arrive lowers the gain already now); *peak_at is the
// sample the peak falls on.
int32_t frame_peak(const int16_t* samples, int hop, const int16_t* ring, int32_t ring_len, int* peak_at) {
  int32_t peak = kMinPeak;
  *peak_at = 0;
  for (int n = 0; n < hop; ++n) {
    const int32_t m = abs32(samples[n]);
    if (m > peak) {
      peak = m;
      *peak_at = n;
    }
  }
  int32_t ring_peak = 0;
  for (int32_t n = 0; n < ring_len; ++n) ring_peak = std::max(ring_peak, abs32(ring[n]));
  if (ring_peak > peak) {
    peak = ring_peak;
    *peak_at = hop - 1;
  }
  return peak;
}

// 2. Hold the peak for 32 ms, then fall to the largest peak of that time.
// Returns the held peak (at least 1).
int32_t hold_peak(qemoug_agc_state& st, int32_t peak) {
  if (peak < st.held_peak) {
    st.peak_since = std::max(st.peak_since, peak);
    if (++st.hold_count >= kHoldFrames) {
      st.held_peak = st.peak_since;
      st.peak_since = 0;
      st.hold_count = 0;
    }
  } else {
    st.held_peak = peak;
    st.peak_since = 0;
    st.hold_count = 0;
  }
  return std::max(st.held_peak, 1);
}

// 3. Compressor (1/256), or the expander below its knee.
int32_t compressor_256(const qemoug_agc_state& st, int32_t held) {
  int32_t c = 255;
  if (st.target < held) c = (256 * st.target) / held;
  if (held < st.knee && st.knee > 3) {
    c = held > st.floor_point
            ? st.min_gain_256 + mul_q15(held - st.floor_point, st.slope_q15)
            : st.min_gain_256;
  }
  return c;
}

// 5. Boost: larger for quieter expected peaks (linear in the log domain),
// rising only on voiced frames above the peak gate.
void update_boost(qemoug_agc_state& st, int64_t expected, int32_t peak) {
  const int32_t lp = log2_q10(static_cast<int32_t>(cap16(expected)));
  int32_t target_log;
  if (lp <= st.log_low_q10) {
    target_log = st.log_max_boost_q10;
  } else if (lp >= st.log_high_q10) {
    target_log = st.log_unity_q10;
  } else {
    target_log = st.log_unity_q10 +
                 mul_q15(st.log_high_q10 - lp, st.log_slope_q15);
  }
  const int32_t target_boost = __s16exp2_fast(target_log);  // boost x 256
  const int32_t t = st.boost_q16 >> 16;
  int64_t g = st.boost_q16;
  if (t >= target_boost) {
    g = int64_t{target_boost} << 16;
  } else if (peak > st.peak_gate && st.vad_q15 >= st.vad_gate_q15) {
    g = std::min(g + int64_t{t} * st.attack_q15 * 2, int64_t{target_boost} << 16);
  }
  g -= int64_t{t} * st.release_q15 * 2;
  st.boost_q16 = static_cast<int32_t>(std::max<int64_t>(g, kAgcBoostFloorQ16));
}

// 6. Ceiling: limit the boosted expected peak. Returns compressor x boost
// x limiter, Q16.
int64_t ceiling_gain_q16(const qemoug_agc_state& st, int64_t comp_q16, int64_t expected) {
  const int32_t boost_256 = st.boost_q16 >> 16;
  int64_t gain_q16 = (comp_q16 * boost_256) >> 8;  // compressor x boost
  if (!st.limiter_off) {
    const int64_t boosted = (expected * boost_256) >> 8;
    const int64_t ceiling = (int64_t{st.ceiling} * st.ceiling_scale) >> 8;
    if (boosted > ceiling && boosted > 0) gain_q16 = (gain_q16 * ceiling) / boosted;
    gain_q16 = (gain_q16 * st.ceiling_scale) >> 8;
  }
  return gain_q16;
}

// 7. Ramp from the last gain: a falling gain is reached by the peak sample,
// a rising one spreads over the frame; every sample within [-limit, limit].
void apply_ramp(const qemoug_agc_state& st, int16_t* samples, int32_t new_gain, int peak_at, int64_t limit) {
  const int hop = st.hop;
  const int32_t old_gain = st.gain_q15;
  const int32_t span = new_gain < old_gain ? peak_at + 1 : hop;
  const int32_t step_q15 = kFullScale / span;
  for (int n = 0; n < hop; ++n) {
    const int64_t g = n + 1 >= span ? new_gain
                                    : old_gain + (((int64_t{new_gain} - old_gain) * (n + 1) * step_q15) >> 15);
    const int64_t y = (int64_t{samples[n]} * g) >> 15;
    samples[n] = static_cast<int16_t>(std::clamp<int64_t>(y, -limit, limit));
  }
}

}  // namespace

void agc_process(qemoug_agc_state& st, int16_t* samples, const int16_t* ring, int32_t ring_len) {
  if (st.mode == 2) return;
  int peak_at = 0;
  const int32_t peak = frame_peak(samples, st.hop, ring, ring_len, &peak_at);
  const int32_t held = hold_peak(st, peak);
  const int32_t c = compressor_256(st, held);
  // 4. Compressor gain c * S / 65536 (Q16: c * S) and the expected peak.
  const int64_t comp_q16 = int64_t{c} * st.target_scale;
  const int64_t expected = (held * comp_q16) >> 16;
  if (st.has_boost) update_boost(st, expected, peak);
  const int64_t gain_q16 = ceiling_gain_q16(st, comp_q16, expected);
  // As a Q15 factor (values above 32768 are gains above one).
  // A gain below nothing would turn the output's sign (only a hostile image's
  // expander words reach one).
  const int32_t new_gain = static_cast<int32_t>(std::clamp<int64_t>(gain_q16 >> 1, 0, INT32_MAX / 2));
  // Never below zero either: a negative bound would make the clamp below
  // turn samples over.
  const int64_t limit = floor_cap16<int64_t>(2 * ((int64_t{held} * gain_q16) >> 16), 0);
  if (st.mode == 0) apply_ramp(st, samples, new_gain, peak_at, limit);
  st.gain_q15 = new_gain;
}

}  // namespace qemo

extern "C" int qemoug_drc1_agc_drc2_tx_init(qemoug_context* ctx) {
  using namespace qemo;
  for (int i = 0; i < ctx->beams && i < kMaxOutputs; ++i) {
    if (agc_instance_init(ctx, block(ctx, BLID_AGC0 + i), &ctx->agc[i]) != 0) return -1;
  }
  return 0;
}

namespace qemo {

void qemoug_group_agc(qemoug_context* ctx, qemoug_agc_state* st, SynthesisRecord* rec, int16_t* samples) {
  // The overlap ring: the inverse transforms of the last four frames.
  agc_process(*st, samples, rec->ring, 4 * ctx->fft_synthesis);
}

void agc_slot_group(qemoug_context* ctx, int output, SynthesisRecord* rec, int16_t* samples) {
  qemoug_agc_state* st = ctx->agc[output];
  st->vad_q15 = ctx->out[output].vad_q15;
  qemoug_group_agc(ctx, st, rec, samples);
  ctx->out[output].agc_last_gain = st->boost_q16;
}

}  // namespace qemo
