// Beam levels and their backgrounds.
#include "beam_levels.h"

#include <algorithm>

#include "complex_bins.h"
#include "fixed_point.h"
#include "synanal.h"

namespace qemo {
namespace {

constexpr int kFrameMs = 8;
constexpr int32_t kCdbPerOctave = 301;      // 100 * 10 log10(2)
constexpr int32_t kWindowOffsetCdb = 308;   // aligns window sums with the level scale
constexpr int32_t kStartBelowLevelCdb = 1200;

int16_t bin_of_hz(int32_t hz) { return static_cast<int16_t>((hz * 2) / 125); }

// Halves v until it is at most limit; returns the octaves it came down.
int octaves_above(int64_t& v, int64_t limit) {
  int octaves = 0;
  for (; v > limit; v >>= 1) ++octaves;
  return octaves;
}

// Sum of count history entries going forward (step +1) or backward (-1) from
// start, wrapping over the ring.
int64_t window_sum(const int64_t* ring, int size, int start, int count, int step) {
  int64_t sum = 0;
  int i = start;
  for (int n = 0; n < count; ++n) {
    sum += ring[i];
    i += step;
    if (i >= size) i = 0;
    if (i < 0) i = size - 1;
  }
  return sum;
}

// Weighted band power of one spectrum, undoing its block exponent.
int64_t band_power(const qemoug_bli_state& st, const int16_t* s, int16_t exponent) {
  int64_t t = 0;
  int32_t v = st.weight_lo_q15;
  for (int k = st.lo; k < st.hi; ++k, v += st.weight_step_q15) {
    const uint32_t b = static_cast<uint32_t>(bin_power(bin_at(s, k)));
    // v * B in Q15, split so that each product stays within 32 bits.
    t += ((int64_t{v} * ((b >> 1) & 0x7FFF)) >> 14) + 2 * int64_t{v} * (b >> 16);
  }
  return shift64(t, -2 * exponent);
}

}  // namespace

int32_t bli_log2_poly(int32_t x) {
  const int32_t x2 = mul_q15(x, x);
  const int32_t x3 = mul_q15(x, x2);
  const int32_t p = mul_q15(x, 24663) + mul_q15(x2, -16867) + mul_q15(x3, 5043) - 12835;
  return wrap16(p);
}

int32_t bli_power_to_cdb(int64_t power) {
  if (power <= 0) return kNoSignalCdb;
  const int32_t extra = kCdbPerOctave * octaves_above(power, 0x7FFFFFFF);
  // power = v 2^-s with the mantissa v in [0.5, 1) as Q31.
  const int s = norm32(static_cast<int32_t>(power));
  const int32_t v = static_cast<int32_t>(power) << s;
  const int32_t p = bli_log2_poly(v >> 16);
  return std::max(((p * kCdbPerOctave) >> 12) - kCdbPerOctave * s, kNoSignalCdb) + extra;
}

int32_t bli_value_to_cdb(int32_t value) {
  if (value <= 0) return kNoSignalCdb;
  int64_t v = value;
  const int32_t extra = kCdbPerOctave * octaves_above(v, 0x7FFF);
  return bli_power_to_cdb(v << 16) + extra;
}

void bli_calc(qemoug_bli_state& st, const int16_t* const* spectrum, const int16_t* exponent,
              uint32_t active_mask) {
  const int idx = st.write_index;
  const bool frozen = st.freeze_frames > 0;
  for (int i = 0; i < st.outputs; ++i) {
    if (!(active_mask & (1u << i))) continue;
    bli_output& o = st.out[i];
    // The oldest NB entries, read before this frame overwrites the oldest.
    const int64_t bkg_input = window_sum(o.history, st.history_frames, idx, st.background_frames, 1);
    const int64_t t = band_power(st, spectrum[i], exponent[i]);
    o.history[idx] = t;
    o.newest_power = t;
    const int64_t level_sum = window_sum(o.history, st.history_frames, idx, st.level_frames, -1);
    o.level_cdb = st.level_window_cdb + bli_power_to_cdb(level_sum) + kWindowOffsetCdb;
    if (!frozen) {
      const int32_t target =
          bli_power_to_cdb(bkg_input) + st.background_window_cdb + kWindowOffsetCdb;
      if (o.background_cdb < target) {
        o.background_cdb = std::min(o.background_cdb + o.rise_cdb, target);
      } else if (o.background_cdb > target) {
        o.background_cdb = std::max(o.background_cdb - o.fall_cdb, target);
      }
    }
    if (st.starting && st.start_count + 1 == st.level_frames) {
      o.background_cdb = o.level_cdb - kStartBelowLevelCdb;
    }
  }
  if (++st.start_count >= st.level_frames) {
    st.start_count = 0;
    st.starting = 0;
  }
  st.write_index = static_cast<int16_t>(idx + 1 >= st.history_frames ? 0 : idx + 1);
  if (st.freeze_frames > 0) --st.freeze_frames;
}

void bli_freeze(qemoug_bli_state& st, int32_t ms) {
  if (ms > 0) st.freeze_frames = ms / kFrameMs;
}

}  // namespace qemo

extern "C" int qemoug_bli_init(qemoug_context* ctx) {
  using namespace qemo;
  const BlockRef& b = block(ctx, BLID_BLI);
  if (!b.present()) return 0;
  const int outputs = ctx->outputs, bins = ctx->fft_synthesis / 2;
  if (!b.has(kLevelBlockWords) || outputs < 1 || outputs > kMaxOutputs) return -1;
  const int16_t lo = bin_of_hz(b.at(kLevelBandLoHz)), hi = bin_of_hz(b.at(kLevelBandHiHz));
  const int16_t nh = static_cast<int16_t>(b.at(kLevelHistoryMs) >> 3);
  const int16_t nl = static_cast<int16_t>(b.at(kLevelWindowMs) >> 3);
  const int16_t nb = static_cast<int16_t>(b.at(kLevelBackgroundMs) >> 3);
  // Refused: an empty or inverted band (its width divides), a band beyond the
  // spectrum, empty windows, windows longer than the history they read, and
  // steps that would move the background away from its target.
  if (lo < 0 || hi <= lo || hi > bins || nh < 1 || nl < 1 || nb < 1 || nl > nh || nb > nh ||
      b.at(kLevelRiseCdb) < 0 || b.at(kLevelFallCdb) < 0) {
    return -1;
  }
  auto* st = alloc_array<qemoug_bli_state>(ctx, 1);
  if (alloc_failed(ctx, st)) return -1;
  int64_t* hist[kMaxOutputs] = {};
  for (int i = 0; i < outputs; ++i) {
    hist[i] = alloc_array<int64_t>(ctx, nh);
    if (alloc_failed(ctx, hist[i])) return -1;
  }
  if (sizing_pass(ctx)) return 0;
  st->lo = lo;
  st->hi = hi;
  st->weight_lo_q15 = b.at(kLevelWeightLoQ15);
  st->weight_step_q15 = static_cast<int16_t>((int32_t{b.at(kLevelWeightHiQ15)} - b.at(kLevelWeightLoQ15)) / (hi - lo));
  st->level_frames = nl;
  st->history_frames = nh;
  st->background_frames = nb;
  st->level_window_cdb = static_cast<int16_t>(bli_value_to_cdb(32767 / nl));
  st->background_window_cdb = static_cast<int16_t>(bli_value_to_cdb(32767 / nb));
  st->outputs = static_cast<int16_t>(outputs);
  st->starting = 1;
  for (int i = 0; i < outputs; ++i) {
    bli_output& o = st->out[i];
    o.history = hist[i];
    o.level_cdb = kNoSignalCdb;
    o.background_cdb = kNoSignalCdb;
    o.rise_cdb = b.at(kLevelRiseCdb);
    o.fall_cdb = b.at(kLevelFallCdb);
  }
  ctx->bli = st;
  return 0;
}

namespace qemo {

void qemoug_bli_calc(qemoug_context* ctx, SynthesisRecord* group, uint32_t active_mask) {
  const int16_t* spectra[kMaxOutputs];
  int16_t exponents[kMaxOutputs];
  for (int i = 0; i < ctx->bli->outputs; ++i) {
    spectra[i] = group[i].spectrum;
    exponents[i] = group[i].exponent;
  }
  bli_calc(*ctx->bli, spectra, exponents, active_mask);
}

void bli_slot_calc(qemoug_context* ctx, uint32_t active_mask) { qemoug_bli_calc(ctx, ctx->out_group, active_mask); }

void bli_slot_freeze(qemoug_context* ctx, int32_t ms) { bli_freeze(*ctx->bli, ms); }

}  // namespace qemo
