// The noise suppressor's configuration: frequency layout, floor curves, time
// constants, noise-sensitivity curves, and the instance built from block
// 42 + i of every output.
#include <algorithm>

#include "fixed_point.h"
#include "ns2.h"
#include "ns2_arith.h"
#include "ns2_block.h"
#include "ns2_state.h"

namespace qemo {
namespace {

// Band widths, one row of five per window length (32 ms uses row 3).
constexpr int16_t ns2_band_width_table[26] = {1, 1, 1, 1, 2, 1, 1, 1, 2, 4, 1, 1, 2, 4, 8,
                                              1, 2, 4, 8, 16, 2, 4, 8, 16, 32, 0};

// A flat shaping record: {length, type 2 (dB x 100), (quarter Hz, gain) ...}.
constexpr int16_t ns2_default_curve[8] = {6, 2, 250, 0, 8000, 0, 15750, 0};

// Shaping gains are clamped to plus or minus this, whether given in millibel or converted from
// linear.
constexpr int32_t kCurveLimit = 8000;
// End points of the base noise-sensitivity ramp; words 19 and 20 shift them by an eighth of their
// value.
constexpr int32_t kNoiseSensStart = 3891;
constexpr int32_t kNoiseSensEnd = 4505;

// Position of the highest set bit: 20 gives 4, and 0 or a negative value gives -1.
int floor_log2(int32_t v) {
  int k = -1;
  while (v > 0) {
    v >>= 1;
    ++k;
  }
  return k;
}

// The index of 2K in {32, 64, ..., 2048} for the per-size tables, or -1.
int size_index(int32_t two_k) {
  // A size outside the list, such as 1536, gives -1, and apply_words then uses its fallback knees
  // and comfort scale.
  constexpr int32_t sizes[8] = {32, 64, 128, 256, 512, 768, 1024, 2048};
  for (int i = 0; i < 8; ++i) {
    if (sizes[i] == two_k) return i;
  }
  return -1;
}

// Clamps in dB before scaling, so -100 dB against -80..0 gives -8000 mB.
int32_t mb_of_db(int32_t db, int32_t lo, int32_t hi) { return 100 * std::clamp(db, lo, hi); }

// Bins from band start table: the end (exclusive) of the band that reaches
// bin `edge`, and the number of bands up to it.
void round_up_to_band(const int16_t* start, int32_t bands, int32_t edge, int32_t* rounded, int32_t* count) {
  // Stops at the first band whose end reaches edge: with 16-bin bands from bin 256, edge 300 stops
  // at the band ending at 304, so rounded is 304. An edge on a boundary is kept, and an edge past
  // the last band gives all bands.
  int32_t j = 0;
  while (j < bands && start[j + 1] < edge) ++j;
  *count = std::min(j + 1, bands);
  *rounded = start[*count];
}

// Expands (width, count) runs, ended by a width of 0, into cumulative starts: {1,2},{2,1} gives 0,
// 1, 2, 4, one entry more than the bands.
void band_starts(const int16_t runs[][2], int16_t* start) {
  int32_t pos = 0, j = 0;
  start[0] = 0;
  for (int r = 0; runs[r][0] != 0; ++r) {
    for (int c = 0; c < runs[r][1]; ++c) {
      pos += runs[r][0];
      start[++j] = static_cast<int16_t>(pos);
    }
  }
}

// ramp(a, b) over the bands, then converted to mB (bands from `upper_from`
// on count twice the sensitivity).
void noise_sens_curve(const qemoug_ns2_state* st, int32_t a, int32_t b, int16_t* out) {
  // The ramp climbs in B4 equal steps and holds b from band B4 - 1 on; the max keeps a layout with
  // no band below 4 kHz from dividing by zero.
  const int32_t step = 32767 / std::max(st->B4, 1);
  for (int32_t j = 0; j < st->B; ++j) {
    const int32_t at = std::min(j + 1, st->B4);
    const int32_t v = a + static_cast<int32_t>(round_q15(int64_t{step} * (b - a) * at));
    // The last BU - BE bands count as upper, and build_curves later overwrites the same range of
    // s1 from s3.
    const bool upper = j >= st->B - (st->BU - st->BE);
    out[j] = static_cast<int16_t>(lin2mb(cap16((upper ? 2 * v : v) + 4095)) + 1806);
  }
}

}  // namespace

// Bin of a frequency as hz * (K / 16) / (rate / 32): 4000 Hz with K 512 at 16000 Hz gives 4000 *
// 32 / 500 = 256.
int32_t ns2_bins_of(int32_t hz, int32_t K, int32_t rate) { return hz * (K >> 4) / (rate >> 5); }

// Widths double each time a band end passes a threshold that starts at the window length in ms and
// doubles too; K 512 with a 32 ms window gives runs {1,32} {2,16} {4,16} {8,16} {16,16}, 96 bands.
void ns2_band_layout(int32_t window_ms, int32_t K, int32_t bins_4k, int32_t upper, int32_t split,
                     Ns2Layout* out) {
  // A 32 ms window gives floor_log2(16) - 1 = 3, and anything outside clamps to the first or last
  // row.
  const int row = std::clamp(floor_log2(window_ms / 2) - 1, 0, 4);
  const int16_t* widths = &ns2_band_width_table[5 * row];
  int32_t switch_at = window_ms, pos = 0, w = 0, runs = 0, bands = 0;
  out->runs[0][0] = widths[0];
  out->runs[0][1] = 0;
  while (pos < K) {
    // The last band ends at K when a width does not divide the rest.
    pos = std::min(pos + widths[w], K);
    ++out->runs[runs][1];
    ++bands;
    // No switch after the fifth width or once the spectrum is covered, so the run table holds at
    // most five runs plus its 0 terminator.
    if (pos + 1 > switch_at && pos < K && w < 4) {
      ++w;
      switch_at *= 2;
      out->runs[++runs][0] = widths[w];
      out->runs[runs][1] = 0;
    }
  }
  out->runs[runs + 1][0] = 0;
  out->runs[runs + 1][1] = 0;
  out->bands = bands;
  // Local start table with room for up to 1024 bands.
  int16_t start[1024 + 1];
  band_starts(out->runs, start);
  // The split edge is rounded within the already rounded upper edge, so E never exceeds U and BE
  // never exceeds BU.
  round_up_to_band(start, bands, std::min(upper, K), &out->upper_edge, &out->bands_upper);
  round_up_to_band(start, bands, std::min(split, out->upper_edge), &out->split_edge, &out->bands_split);
  int32_t b4 = 0;
  while (b4 < bands && start[b4 + 1] <= bins_4k) ++b4;
  out->bands_4k = b4;
}

// Word 0 counts the words after the type, word 1 is the type, then (quarter Hz, gain) pairs
// follow. Type 0 gains are linear and converted, type 2 gains are millibel, and any other type
// leaves the curve all zero. Points are joined linearly and the tail falls to 0 at bin K - 1.
void ns2_curve_build(const int16_t* record, int32_t rate, int32_t K, int16_t* out) {
  std::fill(out, out + K, 0);
  const int32_t type = record[1];
  if (type != 0 && type != 2) return;
  const int32_t points = (record[0] - 0) / 2;
  int32_t prev_bin = 0, prev_gain = 0;
  for (int32_t p = 0; p < points; ++p) {
    const int32_t hz = static_cast<uint16_t>(record[2 + 2 * p]) / 4;
    int32_t g = record[3 + 2 * p];
    if (type == 0) g = lin2mb(g) + 2408;
    g = std::clamp(g, -kCurveLimit, kCurveLimit);
    const int32_t bin = std::min(ns2_bins_of(hz, K, rate), K - 1);
    // A point at or below the previous bin overwrites only its own bin, with no ramp.
    if (bin > prev_bin) {
      // Q8 slope with rounding: from 0 at bin 0 to 800 at bin 10 the step is 204800 / 10 = 20480,
      // so bin 5 gets (20480 * 5 + 128) >> 8 = 400.
      const int32_t step = ((g - prev_gain) << 8) / (bin - prev_bin);
      for (int32_t k = prev_bin; k < bin; ++k) out[k] = static_cast<int16_t>(prev_gain + ((step * (k - prev_bin) + 128) >> 8));
    }
    out[bin] = static_cast<int16_t>(g);
    prev_bin = bin;
    prev_gain = g;
  }
  // Bin 0 is forced to 0 whatever the first point gave.
  out[0] = 0;
  if (K - 1 > prev_bin) {
    const int32_t step = ((0 - prev_gain) << 8) / (K - 1 - prev_bin);
    for (int32_t k = prev_bin; k < K; ++k) out[k] = static_cast<int16_t>(prev_gain + ((step * (k - prev_bin) + 128) >> 8));
  }
}

// Mean of each band's bins, truncated toward zero, so a band holding 3 and 4 gives 3.
void ns2_band_average(const int16_t* curve, const int16_t runs[][2], int16_t* out) {
  int32_t pos = 0, j = 0;
  for (int r = 0; runs[r][0] != 0; ++r) {
    for (int c = 0; c < runs[r][1]; ++c) {
      int32_t sum = 0;
      for (int32_t k = 0; k < runs[r][0]; ++k) sum += curve[pos + k];
      out[j++] = static_cast<int16_t>(sum / runs[r][0]);
      pos += runs[r][0];
    }
  }
}

// n is the frame length in ms and every constant is per frame: with n 16, rise_hold is 20 / 16 + 1
// = 2, speech_hold 500 / 16 = 31 and startup_frames 200 / 16 + 1 = 13.
void ns2_time_constants(int32_t n, Ns2Constants* c) {
  c->flux_smooth = static_cast<int16_t>(24559 - 1023 * n);
  c->ratio_slow = wrap16(409 * n - 63889);
  c->ratio_fast = static_cast<int16_t>(c->ratio_slow * 3 / 2);
  c->floor_fall = static_cast<int16_t>(power_q16(32767, 65324, n));
  c->floor_rise = static_cast<int16_t>(4 * n);
  c->rise_smooth = static_cast<int16_t>(power_q16(32767, 64366, n));
  // Clearing the low bit keeps rise_long even.
  c->rise_long = static_cast<int16_t>(power_q16(16383, 65728, n) & ~1);
  c->rise_long_in = static_cast<int16_t>(63 * n);
  c->rise_hold = static_cast<int16_t>(20 / n + 1);
  c->speech_track = static_cast<int16_t>(32767 - power_q15(32118, n));
  c->speech_decay = static_cast<int16_t>(32767 - power_q15(32734, n));
  c->speech_hold = static_cast<int16_t>(500 / n);
  const int32_t tone = power_q15(27553, n), shape = power_q15(30047, n);
  c->tone_keep_mb = lin2mb(tone);
  c->tone_new_mb = lin2mb(32767 - tone);
  c->shape_keep_mb = lin2mb(shape);
  c->shape_new_mb = lin2mb(32767 - shape);
  // Takes n - 1 products, so a 1 ms frame keeps 32046; the max keeps the attack's division by h
  // away from zero.
  const int32_t h = std::max(power_q16(32046, 64092, n - 1), 1);
  c->shape_release_mb = lin2mb(h);
  // The attack is (1 - h) / h in Q15, capped to 16 bits before conversion.
  c->shape_attack_mb = lin2mb(static_cast<int32_t>(cap16(int64_t{32767 - h} * 32768 / h)));
  c->isolation_reach = 0;  // set per instance from the window length
  c->startup_frames = static_cast<int16_t>(200 / n + 1);
}

// (1 - smoothing) is squared three times into its eighth power and mapped into 983..30866, and
// that per-ms factor is raised to the n-th power; a smoothing of 0 keeps v near 32767 and the
// factor near 983, which gives a quick decay.
int32_t ns2_level_decay(int32_t smoothing_q15, int32_t n) {
  int32_t v = 32767 - smoothing_q15;
  for (int i = 0; i < 3; ++i) v = mul_q15_round32(v, v);
  const int32_t a = 983 + mul_q15_round32(29883, 32767 - v);
  return power_q15_from_one(a, n);
}

namespace {

// Per-frame value 1 - (1 - p)^n of a per-millisecond rate p.
int32_t per_frame(int32_t p, int32_t n) { return 32767 - power_q15_from_one(32767 - p, n); }

// Checked in both passes with the frame length qemoug_ns2_init derives, so a refused block fails
// initialisation rather than being skipped.
bool block_acceptable(const BlockRef& b, int32_t frame_ms) {
  if (!b.has(ns2::kBlockWords)) return false;
  // The noise window divides 2000 by its length; the short window may not
  // fall below nothing; the smoothing divisor must stay within 16 bits.
  const int32_t smoothing = b.at(ns2::kSmoothingQ15);
  return b.at(ns2::kWindowMs) >= frame_ms && b.at(ns2::kShortWindowMs) >= 0 && smoothing >= 0 && smoothing <= 28378;
}

// What the context and the block decide before anything is carved: the
// frequency layout and every array's size (both passes need them).
struct Ns2Sizes {
  // rate in Hz, N the synthesis size, K the number of bins the suppressor works on.
  int32_t rate, N, K;
  int32_t window_ms, frame_ms;
  bool split;
  Ns2Layout layout;
  int32_t CH;
  // K3 is the look-ahead in frames, median_len the gain median window, and history_len the rows of
  // the per-channel histories.
  int32_t K3, median_len, history_len;
  bool transient;
};

// At 16000 Hz with hop 256 and N 512: split mode, so K is 512; the divisor (16000 >> 10) + 1 is
// 16, window_ms is 1024 / 16 = 64 and frame_ms is 256 / 16 = 16.
Ns2Sizes ns2_sizes(const qemoug_context* ctx, const BlockRef& b) {
  Ns2Sizes z{};
  const int32_t rate = ctx->rate_hz, hop = ctx->hop, N = ctx->fft_synthesis;
  const int32_t K = (N == 2 * hop) ? N : N / 2;
  z.rate = rate;
  z.N = N;
  z.K = K;
  z.split = N == 2 * hop;
  z.window_ms = 2 * K / ((rate >> 10) + 1);
  z.frame_ms = std::max<int32_t>(hop / ((rate >> 10) + 1), 1);
  const int32_t band_hz = block(ctx, BLID_SYSTEM).at(kSysBandwidthHz);
  const int32_t system_upper = band_hz <= 0 ? rate / 2 : band_hz;  // 0: the full band
  // The lower of the system bandwidth and the block's word, never below 2000 Hz.
  const int32_t upper_hz = std::max(2000, std::min<int32_t>(system_upper, b.at(ns2::kUpperEdgeHz)));
  const int32_t U0 = std::min(ns2_bins_of(upper_hz, K, rate), K);
  const int32_t E0 = ns2_bins_of(std::max<int32_t>(2000, b.at(ns2::kSplitEdgeHz)), K, rate);
  ns2_band_layout(z.window_ms, K, ns2_bins_of(4000, K, rate), U0, E0, &z.layout);
  // One channel per bin below the split edge, then one per band from the split edge to the upper
  // edge.
  z.CH = z.layout.split_edge + z.layout.bands_upper - z.layout.bands_split;
  z.K3 = std::clamp<int32_t>(b.at(ns2::kLookAhead), 0, kNs2MaxLookAhead);
  // A negative look-ahead gives a median window of one; otherwise 2 * K3 + 1, so 3 frames give 7.
  z.median_len = b.at(ns2::kLookAhead) < 0 ? 1 : 2 * z.K3 + 1;
  z.transient = b.at(ns2::kTransient) == 1;
  // The transient path keeps at least 10 frames of history.
  z.history_len = z.transient ? std::max<int32_t>(z.median_len, 10) : z.median_len;
  return z;
}

// Both passes set the layout, the sizing pass on a throwaway copy, because every carve count
// depends on it.
void set_layout(qemoug_ns2_state& s, const Ns2Sizes& z) {
  const Ns2Layout& lay = z.layout;
  s.rate = z.rate;
  s.K = z.K;
  s.half_bins = static_cast<int16_t>(z.N / 2);
  s.split = z.split;
  s.window_ms = z.window_ms;
  s.frame_ms = z.frame_ms;
  s.B = lay.bands;
  s.BU = lay.bands_upper;
  s.BE = lay.bands_split;
  s.B4 = lay.bands_4k;
  s.U = lay.upper_edge;
  s.E = lay.split_edge;
  s.CH = z.CH;
  std::copy(&lay.runs[0][0], &lay.runs[0][0] + 2 * (kNs2MaxBandRuns + 1), &s.runs[0][0]);
  s.K3 = z.K3;
  s.median_len = z.median_len;
  s.transient_on = z.transient;
  s.history_len = z.history_len;
}

// The instance's own arrays, in the order of the region.
bool carve_instance(qemoug_context* ctx, qemoug_ns2_state& s, int32_t N) {
  // The counts depend only on the layout just set, so the sizing pass asks for exactly what
  // allocation carves, in the same order; the && chain stops at the first refusal.
  const int32_t K = s.K, B = s.B, CH = s.CH;
  const bool ok =
      carve(ctx, s.band_start, B + 1) && carve(ctx, s.bin_band, K) && carve(ctx, s.chan_band, CH) &&
      carve(ctx, s.mag, K) && carve(ctx, s.level, K) && carve(ctx, s.env, K) && carve(ctx, s.env_smooth, K) &&
      carve(ctx, s.noise, B) && carve(ctx, s.cand, B) && carve(ctx, s.held, B) && carve(ctx, s.held_count, B) &&
      carve(ctx, s.noise_smooth, B) && carve(ctx, s.noise_spread, B) && carve(ctx, s.win_min, B) &&
      carve(ctx, s.hold1, B) && carve(ctx, s.hold2, B) && carve(ctx, s.s1, B) && carve(ctx, s.s2, B) &&
      carve(ctx, s.s3, B) && carve(ctx, s.band_level, B) && carve(ctx, s.lambda, B) &&
      carve(ctx, s.chan_hold, CH) && carve(ctx, s.gain_prev, CH) && carve(ctx, s.zeta_hist, s.history_len * CH) &&
      carve(ctx, s.delay_spec, s.K3 * 2 * K) && carve(ctx, s.delay_exp, s.K3) &&
      carve(ctx, s.delay_marks, s.K3 * K) && carve(ctx, s.curve1, B) && carve(ctx, s.curve2, B) &&
      carve(ctx, s.curve3, B) && carve(ctx, s.nu, K) && carve(ctx, s.tone_level, K) && carve(ctx, s.marks, K) &&
      carve(ctx, s.shaping, K) && carve(ctx, s.history, 3 * N) && carve(ctx, s.tr_mask, CH);
  // The transient path's arrays are empty while it is off.
  const int32_t TR = s.transient_on ? CH : 0, TL = s.transient_on ? s.history_len : 0;
  // With the transient path off, TR and TL are 0 and these arrays get zero length.
  return ok && carve(ctx, s.zeta2, TR) && carve(ctx, s.zeta2_hist, TL * TR) && carve(ctx, s.energy_hist, TL) &&
         carve(ctx, s.flux_hist, TL) && carve(ctx, s.tr_gain, TR) && carve(ctx, s.tr_limit, TR) &&
         carve(ctx, s.tr_median, TR) && carve(ctx, s.tr_scratch, TR);
}

// The output's shared buffers (its first instance carves them).
bool carve_buffers(qemoug_context* ctx, Ns2Buffers& buf, int32_t N, int32_t K) {
  // Carved once per output; later instances of that output reach them through buffers_record.
  return carve(ctx, buf.scratch_out, N + 4) && carve(ctx, buf.work, 2 * K) && carve(ctx, buf.aligned, 3 * N) &&
         carve(ctx, buf.delayed, 2 * K) && carve(ctx, buf.chan_work, K) && carve(ctx, buf.chan_level, K) &&
         carve(ctx, buf.chan_gain, K) && carve(ctx, buf.zsum, K) && carve(ctx, buf.median, 2 * kNs2MaxLookAhead + 1);
}

// Needs band_start to have B + 1 entries and bin_band to cover every bin the bands span.
void build_band_maps(qemoug_ns2_state& s) {
  band_starts(s.runs, s.band_start);
  for (int32_t j = 0; j < s.B; ++j) {
    for (int32_t k = s.band_start[j]; k < s.band_start[j + 1]; ++k) s.bin_band[k] = static_cast<int16_t>(j);
  }
  for (int32_t ch = 0; ch < s.CH; ++ch) {
    // Below E a channel is a bin and takes that bin's band; from E on, channel E is band BE, E + 1
    // is band BE + 1, and so on.
    s.chan_band[ch] = ch < s.E ? s.bin_band[ch] : static_cast<int16_t>(s.BE + ch - s.E);
  }
}

// The block's words, clamped as the frame applies them.
void apply_words(qemoug_ns2_state& s, const BlockRef& b) {
  // A mode above 2 is read as 2 (bypass), and the voice activity starts at its maximum.
  s.mode = static_cast<int16_t>(std::clamp<int32_t>(b.at(ns2::kMode), 0, 2));
  s.vad = kMax16;
  s.low_edge_hz = std::clamp<int32_t>(b.at(ns2::kLowEdgeHz), 0, 500);
  // Never below bin 1, so bin 0 is always below the low edge.
  s.low_bin = std::max(1, ns2_bins_of(s.low_edge_hz, s.K, s.rate));
  s.floor1_mb = mb_of_db(b.at(ns2::kFloor1Db), -60, 0);
  s.no_speech_mb = mb_of_db(b.at(ns2::kNoSpeechDb), -12, 0);
  // Not clamped: any negative dB value is used as is, and 0 or above turns the limit off.
  s.low_freq_limit_mb = b.at(ns2::kLowFreqDb) >= 0 ? 0 : 100 * b.at(ns2::kLowFreqDb);
  s.floor_mb = mb_of_db(b.at(ns2::kFloorDb), -80, 0);
  s.coupled_limit_mb = mb_of_db(b.at(ns2::kCoupledDb), -20, 0);
  const int si = size_index(2 * s.K);
  constexpr int32_t kKneeShift[8] = {1204, 1505, 1806, 2107, 2408, 2584, 2709, 3010};
  // Knees get a per-size shift and never rise above 0; a size not in the list gives knee 0 and
  // knee 2 at kMbFloor.
  if (si >= 0) {
    s.knee1 = std::min(mb_of_db(b.at(ns2::kKnee1Db), -190, 0) - kKneeShift[si] + 1204, 0);
    s.knee2 = std::min(mb_of_db(b.at(ns2::kKnee2Db), -190, 0) - kKneeShift[si] + 1204, 0);
  } else {
    s.knee1 = 0;
    s.knee2 = kMbFloor;
  }
  s.slope1 = std::max<int32_t>(b.at(ns2::kSlope1Q15), 8191);
  s.slope2 = std::max<int32_t>(b.at(ns2::kSlope2Q15), 8191);
  s.noise_floor_limit_mb = mb_of_db(b.at(ns2::kNoiseFloorDb), -40, 0);
  s.spread_mb = mb_of_db(b.at(ns2::kSpreadDb), 6, 42);
  s.noise_window_ms = b.at(ns2::kWindowMs);
  s.short_window_ms = b.at(ns2::kShortWindowMs);
  s.long_window_ms = std::clamp<int32_t>(b.at(ns2::kLongWindowMs), 2000, 30000);
  s.transient_weight = std::max<int32_t>(b.at(ns2::kTransientWeight), 0);
  s.transient_mb = mb_of_db(b.at(ns2::kTransientDb), -24, 0);
  s.transient_level_q15 = mb2lin(mb_of_db(b.at(ns2::kTransientLevelDb), -96, 0));
  s.comfort_threshold_q15 = std::clamp<int32_t>(b.at(ns2::kComfortThresholdQ15), 0, 29490);
  // Values outside 0..2 turn comfort noise off.
  s.comfort_mode = (b.at(ns2::kComfort) >= 0 && b.at(ns2::kComfort) <= 2) ? b.at(ns2::kComfort) : 0;
  s.tone_db = std::clamp<int32_t>(b.at(ns2::kToneDb), -40, 40);

  constexpr int32_t kComfortScale[8] = {8191, 5792, 4095, 2896, 2047, 1672, 1448, 1023};
  // Per-size comfort scale, 1023 for sizes not listed, times a fixed Q15 factor.
  s.cn_scale = mul_q15_round32(si >= 0 ? kComfortScale[si] : 1023, 23169);
}

// The noise estimator's window, bias, level decay and smoothing weights.
void derive_estimator(qemoug_ns2_state& s, int32_t smoothing_q15, const Ns2Constants& c) {
  const int32_t frame_ms = s.frame_ms;
  s.window_now = s.noise_window_ms;
  // Subwindow length in frames: a 1500 ms window with 16 ms frames gives 1500 / 16 / 4 + 2 = 25.
  s.subwin_len = s.noise_window_ms / frame_ms / 4 + 2;
  // A 1500 ms window gives q 1 and lin2mb(9996); from q 31, windows of 64 ms or less, the bias
  // saturates at lin2mb(32767).
  const int32_t q = 2000 / s.noise_window_ms;
  s.bias_mb = lin2mb(q + 1 > 31 ? 32767 : 759 * q + 9237);
  const int32_t d = ns2_level_decay(smoothing_q15, frame_ms);
  s.decay_lin = d;
  s.decay_mb = lin2mb(d);
  // Smoothing weight of 204 per ms: a 16 ms frame gives 3264 against 32767 - 3264, and start-up
  // uses four times that weight.
  const int32_t alpha = 204 * frame_ms;
  s.a_mb = lin2mb(32767 - alpha);
  s.c_mb = lin2mb(alpha);
  s.a_start_mb = lin2mb(32767 - 4 * alpha);
  s.c_start_mb = lin2mb(4 * alpha);
  s.startup = c.startup_frames;

  auto bin = [&s](int32_t hz) { return ns2_bins_of(hz, s.K, s.rate); };
  s.bin200 = bin(200);
  s.bin300 = bin(300);
  s.bin500 = bin(500);
  s.bin600 = bin(600);
  s.bin1000 = bin(1000);
  s.bin1200 = bin(1200);
  s.bin2000 = bin(2000);
  s.bin2500 = bin(2500);
  // The 3000 Hz bin is capped at the upper edge U.
  s.bin3000 = s.U >= bin(3000) ? bin(3000) : s.U;
  s.bin3500 = bin(3500);
}

// The gain rule's smoothing (rise and fall per frame), the no-speech
// attenuation's decay and the tone distance.
void derive_gain_rule(qemoug_ns2_state& s, int32_t smoothing_q15) {
  const int32_t frame_ms = s.frame_ms;
  // X falls as the squared smoothing grows: smoothing 0 gives X = 67076096 / 8191 = 8188, phi 8188
  // and rho 1637; at 28378, x is 24576, X drops to 2047 and phi holds at 4587.
  const int32_t x = mul_q15_round32(smoothing_q15, smoothing_q15);
  const int32_t X = 67076096 / (x + 8191);
  const int32_t rho = mul_q15_round32(X, 6553);
  const int32_t phi = std::max<int32_t>(4587, X);
  // Per-ms rates become per-frame as 1 - (1 - p)^frame_ms; a rho of 0 or below stays 0.
  s.rho = rho > 0 ? per_frame(cap16(rho), frame_ms) : 0;
  s.phi = per_frame(cap16(phi), frame_ms);
  s.rho_mb = lin2mb(s.rho);
  s.phi_mb = lin2mb(s.phi);
  s.phi_rest_mb = lin2mb(32767 - s.phi);
  s.psi = 0;
  // psi starts at 0 and decays by 102 per ms of frame.
  s.psi_decay_mb = lin2mb(32767 - 102 * frame_ms);
  // Tone distance in bins, at least 3: K 512 at 16000 Hz gives 1024 * 32768 / 16000 = 2097, times
  // 15 >> 12 = 7, plus 1 = 8.
  s.tone_distance = std::max(3, ((2 * s.K * 32768 / s.rate) * 15 >> 12) + 1);
}

// Noise sensitivity: S2 from the base ramp, S3 from the tuned one, S1 from
// the tuned one lowered for the look-ahead (S3 above the split edge). Then
// the floor curves from the flat built-in record, built in `per_bin` (K
// values of scratch).
void build_curves(qemoug_ns2_state& s, const BlockRef& b, int16_t* per_bin) {
  noise_sens_curve(&s, kNoiseSensStart, kNoiseSensEnd, s.s2);
  const int32_t p1 = kNoiseSensStart + b.at(ns2::kSensStart) / 8, q1 = kNoiseSensEnd + b.at(ns2::kSensEnd) / 8;
  noise_sens_curve(&s, p1, q1, s.s3);
  // Each frame of look-ahead, up to four, lowers both ends of the S1 ramp by 307.
  const int32_t lower = 307 * std::min<int32_t>(s.K3, 4);
  noise_sens_curve(&s, p1 - lower, q1 - lower, s.s1);
  for (int32_t j = s.B - (s.BU - s.BE); j < s.BU; ++j) s.s1[j] = s.s3[j];

  // The built-in record's gains are all 0, so each floor curve is just its offset below. per_bin
  // is the output's chan_work buffer, which holds K values.
  ns2_curve_build(ns2_default_curve, s.rate, s.K, per_bin);
  ns2_band_average(per_bin, s.runs, s.curve1);
  ns2_band_average(per_bin, s.runs, s.curve2);
  ns2_band_average(per_bin, s.runs, s.curve3);
  for (int32_t j = 0; j < s.B; ++j) {
    s.curve1[j] = sat16(s.curve1[j] + s.floor1_mb);
    s.curve2[j] = sat16(s.curve2[j] + s.knee1);
    s.curve3[j] = sat16(s.curve3[j] + s.floor_mb);
    // The band floor lambda starts on curve 1.
    s.lambda[j] = s.curve1[j];
  }
}

// Levels, estimates and histories start at the floor.
void reset(qemoug_ns2_state& s) {
  const int32_t K = s.K, B = s.B, CH = s.CH;
  // Estimates start at kMbFloor so the first frames rise from the bottom; the window minimum
  // starts at its own start value.
  std::fill(s.noise, s.noise + B, kMbFloor);
  std::fill(s.held, s.held + B, kMbFloor);
  std::fill(s.cand, s.cand + B, kMbFloor);
  std::fill(s.noise_smooth, s.noise_smooth + B, kMbFloor);
  std::fill(s.noise_spread, s.noise_spread + B, kMbFloor);
  std::fill(s.band_level, s.band_level + B, kMbFloor);
  std::fill(s.win_min, s.win_min + B, kNs2WindowMinimumStart);
  std::fill(s.level, s.level + K, kMbFloor);
  std::fill(s.tone_level, s.tone_level + K, kMbFloor);
  std::fill(s.gain_prev, s.gain_prev + CH, kMbFloor);
  std::fill(s.zeta_hist, s.zeta_hist + s.history_len * CH, kMbFloor);
  // The transient histories exist only while that path is on.
  if (s.transient_on) {
    std::fill(s.zeta2_hist, s.zeta2_hist + s.history_len * CH, kMbFloor);
    std::fill(s.tr_gain, s.tr_gain + CH, kMbFloor);
  }
  // All three ratio trackers and their floors start at 6553.
  for (int r = 0; r < 3; ++r) s.ratio[r] = s.ratio_floor[r] = 6553;
}

// One shared record of the output: the existing one, or a new one carved
// (false when the allocation pass runs out).
bool shared_record(qemoug_context* ctx, qemoug_ns2_shared* existing, qemoug_ns2_shared*& out) {
  // Reuses an existing record, otherwise carves one; false only when that carve fails.
  out = existing;
  return existing != nullptr || carve(ctx, out, 1);
}

}  // namespace

// The sizing pass only requests the state, records and arrays, then returns null. The allocation
// pass fills the state in order, each step reading what earlier ones set: low_bin needs K and
// rate, the estimator needs U, and the curves need the floors and knees from apply_words.
qemoug_ns2_state* ns2_instance_init(qemoug_context* ctx, const BlockRef& b, int output) {
  qemoug_ns2_state* st = nullptr;
  if (!carve(ctx, st, 1)) return nullptr;
  // Shared records of the output, made once.
  qemoug_ns2_shared*& rec_a = ctx->ns2_shared_a[output];
  qemoug_ns2_shared*& rec_b = ctx->ns2_shared_b[output];
  qemoug_ns2_shared* a = nullptr;
  qemoug_ns2_shared* c = nullptr;
  if (!shared_record(ctx, rec_a, a) || !shared_record(ctx, rec_b, c)) return nullptr;

  // The layout is set in both passes: the sizes depend on it.
  const Ns2Sizes z = ns2_sizes(ctx, b);
  qemoug_ns2_state probe{};
  qemoug_ns2_state& s = sizing_pass(ctx) ? probe : *st;
  set_layout(s, z);
  if (!carve_instance(ctx, s, z.N)) return nullptr;
  Ns2Buffers fresh{};
  // Only the first instance of an output carves its buffers, and in the allocation pass into the
  // shared record; the sizing pass counts them into a throwaway copy.
  Ns2Buffers& buf = (rec_a == nullptr && !sizing_pass(ctx)) ? a->buffers : fresh;
  if (rec_a == nullptr && !carve_buffers(ctx, buf, z.N, z.K)) return nullptr;
  if (sizing_pass(ctx)) return nullptr;

  rec_a = a;
  // Time constants are computed once per output, from the first instance's frame length.
  if (rec_b == nullptr) ns2_time_constants(z.frame_ms, &c->constants);
  // Every instance rewrites this shared value, so the last one initialised sets it: a 64 ms window
  // gives 576 >> 5 = 18.
  c->constants.isolation_reach = static_cast<int16_t>((z.window_ms * 9) >> 5);
  rec_b = c;
  s.buffers_record = a;
  s.constants_record = c;

  build_band_maps(s);
  apply_words(s, b);
  derive_estimator(s, b.at(ns2::kSmoothingQ15), c->constants);
  derive_gain_rule(s, b.at(ns2::kSmoothingQ15));
  build_curves(s, b, a->buffers.chan_work);
  reset(s);
  return st;
}

}  // namespace qemo

using namespace qemo;

extern "C" {

int qemoug_ns2_init(qemoug_context* ctx) {
  if (ctx == nullptr || ctx->blocks == nullptr) return -1;
  // The sizing pass runs every initialisation even after the system block
  // was refused: only a rate and frame the engine can have are measured.
  const bool sizes_valid = ctx->rate_hz >= 8000 && ctx->hop >= 64 && ctx->fft_synthesis == 2 * ctx->hop;
  // The same frame length as ns2_sizes, without its floor of 1.
  const int32_t frame_ms = sizes_valid ? ctx->hop / ((ctx->rate_hz >> 10) + 1) : 1;
  // Visits only outputs below both ctx->beams and kMaxOutputs; each pointer is cleared first, so
  // an absent block leaves it null.
  for (int i = 0; i < ctx->beams && i < kMaxOutputs; ++i) {
    const BlockRef& b = block(ctx, BLID_NS2_0 + i);
    ctx->ns2[i] = nullptr;
    if (!b.present()) continue;
    // A present block with unusable sizes or words fails the whole initialisation, in either pass.
    if (!sizes_valid || !block_acceptable(b, frame_ms)) return -1;
    qemoug_ns2_state* st = ns2_instance_init(ctx, b, i);
    // The sizing pass ignores the null result and keeps counting the remaining outputs.
    if (sizing_pass(ctx)) continue;
    if (st == nullptr) return -1;
    ctx->ns2[i] = st;
  }
  return 0;
}

// Always returns 0 and changes nothing.
int32_t qemoug_ns2_eq_init_imitation(void) { return 0; }

}  // extern "C"
