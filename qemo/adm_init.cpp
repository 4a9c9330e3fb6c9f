// Post-processor initialisation from blocks 26 + i: bin counts, direction
// tables, the level floor, the statistics' starting values and the optional
// stages. Every value that divides or sizes something is checked first.
#include <algorithm>

#include "adm.h"
#include "adm_arith.h"
#include "fixed_point.h"

namespace qemo::adm {
namespace {

constexpr int32_t kHalfTurn = 32768;       // Q15 half-turn units per half turn
constexpr int32_t kD1Hold = 3 * 65536 / 8; // three eighths of a turn
constexpr int32_t kClassBandHz = 500;      // classes are counted over this band above b6
constexpr int32_t kDegToQ15 = 182;         // degrees to a Q15 half-turn
constexpr int32_t kLowestGainDb = -90;     // input gains below this are taken as it
constexpr int64_t kAgreeLow16 = 13;        // kind 13's window, in 1/16 of the talker's phase
constexpr int64_t kAgreeHigh16 = 20;

// Phase step per bin in 1/65536 of a turn: 62.5 Hz times the travel time over
// half the spacing, 62.5 x (w2 / 2 mm) / 343 m/s.
// Computed wide: a spacing word of 1049 mm or more overflows 32 bits (the
// result, at most about 195,700 for 32767 mm, fits).
int32_t phase_step(int32_t spacing_mm) {
  return static_cast<int32_t>((int64_t{spacing_mm} * 2048000 + 171500) / 343000);
}

// A phasor of a phase in 1/65536 of a turn (the Q15 half-turn wraps there).
cplx16 phasor(int64_t phase) {
  const int16_t a = wrap16(phase);
  return {cos_q15(a), sin_q15(a)};
}

// The checks the frame relies on (they keep every division and shift defined).
bool block_ok(const BlockRef& blk) {
  if (!blk.has(kBlockWords)) return false;
  const int16_t mode = blk.at(kMode);
  if (mode < kProcess || mode > kOutputReference) return false;
  if (blk.at(kSpacingMm) <= 0) return false;
  // The floor's falling ramp divides by the distance of its two frequencies.
  if (blk.at(kFloorL2Db) < blk.at(kFloorL1Db) && blk.at(kFloorF2Hz) <= blk.at(kFloorF1Hz)) return false;
  return true;
}

}  // namespace

int16_t db_to_lin(int32_t db) {
  int64_t v = 2147483647;
  for (int32_t k = 0; k < -db; ++k) v = (v * 29204) >> 15;  // 10^(-1/20) per dB
  return static_cast<int16_t>(v >> 16);
}

int32_t db_to_lin32(int32_t db) {
  db = std::clamp(db, -96, 60);
  int64_t v = int64_t{32767} << 16;
  for (int32_t k = 0; k < -db; ++k) v = (v * 29204) >> 15;
  for (int32_t k = 0; k < db; ++k) v = (v * 36765) >> 15;  // 10^(1/20) per dB
  return static_cast<int32_t>(v >> 16);
}

int16_t sin_q15(int16_t a) {
  // Reduce to [-1/2, 1/2] half-turn: sin(pi - x) = sin(x).
  int32_t x = a;
  if (x > kHalfTurn / 2) x = kHalfTurn - x;
  if (x < -kHalfTurn / 2) x = -kHalfTurn - x;
  // sin(pi x) ~ (pi x - (pi x)^3/6 + ...) with coefficients divided by 8.
  const int32_t x2 = mul_q15_round(x, x);
  const int32_t x3 = mul_q15_round(x2, x);
  const int32_t x5 = mul_q15_round(x3, x2);
  const int32_t x7 = mul_q15_round(x5, x2);
  const int32_t x9 = mul_q15_round(x7, x2);
  const int32_t s = mul_q15_round(12868, x) - mul_q15_round(21166, x3) + mul_q15_round(10445, x5) -
                    mul_q15_round(2455, x7) + mul_q15_round(336, x9);
  return sat16(int64_t{s} * 8);
}

int16_t cos_q15(int16_t a) { return sin_q15(wrap16(int32_t{a} + kHalfTurn / 2)); }

int32_t bin_of_hz(const qemoug_context* ctx, int32_t hz) {
  const int64_t t = (int64_t{ctx->fft_synthesis} << 15) / ctx->rate_hz;
  return static_cast<int32_t>(round_q15(hz * t));
}

int32_t aliasing_bins(const qemoug_context* ctx, int32_t spacing_mm) {
  // Below 343 / (2 x spacing) Hz: bins = (t x 343 / 32768 / 62.5 ...) in the
  // form (t x 43646 / 65536) x 256 / spacing_q15, spacing_q15 = mm x 32767 / 1000.
  const int64_t t = (int64_t{ctx->fft_synthesis} << 15) / ctx->rate_hz;
  const int64_t spacing_q15 = std::max<int64_t>(1, int64_t{spacing_mm} * 32767 / 1000);
  return static_cast<int32_t>((((t * 43646) >> 16) << 8) / spacing_q15);
}

void MAL_Init(qemoug_context* ctx, const BlockRef& blk, qemoug_adm_state* st) {
  // Levels in dB relative to a full-scale bin divided by sqrt(N/2). Values are
  // worked out at 2^20 x that scale (64-bit), then share one exponent.
  const int32_t half = ctx->fft_synthesis / 2;
  int32_t root = 1;
  while ((root + 1) * (root + 1) <= half) ++root;
  auto level = [root](int32_t db) -> int64_t { return (int64_t{db_to_lin32(db)} << 20) / root; };
  const int32_t l17 = blk.at(kFloorL1Db), l18 = blk.at(kFloorL2Db), l19 = blk.at(kFloorMinDb);
  const bool none = l19 < kNoFloorBelowDb;
  const int64_t lowest = none ? 0 : level(l19);
  int64_t f[256] = {};
  const int J = st->J;
  if (l18 >= l17) {
    for (int i = 0; i < J; ++i) f[i] = lowest;
  } else {
    // Flat up to b15, then L17 / (1 + k (b - b15)) with k set so that the
    // floor is L18 at b16: a 1/f-like fall (room noise and speech fall that
    // way), never below L19.
    const int32_t b15 = bin_of_hz(ctx, blk.at(kFloorF1Hz)), b16 = std::max(b15 + 1, bin_of_hz(ctx, blk.at(kFloorF2Hz)));
    const int64_t v17 = level(l17), v18 = std::max<int64_t>(1, level(l18));
    for (int i = 0; i < J; ++i) {
      if (i <= b15) {
        f[i] = v17;
      } else {
        // 1 + k (i - b15) with k = (v17 / v18 - 1) / (b16 - b15), in Q10.
        const int64_t ramp = 1024 + ((v17 - v18) * 1024 / v18) * (i - b15) / (b16 - b15);
        f[i] = v17 * 1024 / std::max<int64_t>(1, ramp);
      }
      f[i] = std::max(f[i], lowest);
    }
  }
  int64_t top = 0;
  for (int i = 0; i < J; ++i) top = std::max(top, f[i]);
  int shift = 0;  // right shift that brings the largest into 15 bits
  while ((top >> shift) > 32767) ++shift;
  st->floor_exp = static_cast<int16_t>(20 - shift);
  for (int i = 0; i < J; ++i) st->floor_m[i] = static_cast<int16_t>(f[i] >> shift);
}

int adm_post_stage_init(qemoug_context* ctx, const BlockRef& blk, qemoug_adm_state* st) {
  const int16_t w20 = blk.at(kStageKind);
  if (w20 == 1 || blk.at(kStageHz) <= 0) return 0;
  PostStage* ps = nullptr;
  if (!carve(ctx, ps, 1)) return -1;
  int32_t* power = nullptr;
  int16_t* hang = nullptr;
  if (!carve(ctx, power, std::max<int32_t>(st->J, 1)) || !carve(ctx, hang, std::max<int32_t>(st->J, 1))) return -1;
  if (ps == nullptr) return 0;
  ps->kind = (w20 == 2 || w20 == 3 || w20 == 4) ? w20 : 0;
  ps->bins = static_cast<int16_t>(std::clamp(bin_of_hz(ctx, blk.at(kStageHz)), 4, 256));
  ps->hang_frames = std::max<int16_t>(0, blk.at(kStageHangMs) / 8);
  ps->limit = static_cast<int16_t>(std::clamp(blk.at(kStageFloorMs) / 8, -64, 0));
  ps->upper_q15 = db_to_lin32(blk.at(kStageUpperDb));
  ps->lower_q15 = db_to_lin32(blk.at(kStageLowerDb));
  ps->power = power;
  ps->hang = hang;
  st->post = ps;
  return 0;
}

namespace {

// What the words and the context decide before anything is carved.
struct AdmSizes {
  int32_t half;     // N/2
  int32_t band;     // E: bins up to which the unprocessed beam passes
  int32_t D, J;
  int32_t jn;       // J, at least 1 (arrays of adapted bins)
  bool use_cache, has_post_gain, process_to_scratch;
  bool alt;         // the alternative slow set replaces the main one
};

AdmSizes adm_sizes(const qemoug_context* ctx, const BlockRef& blk) {
  AdmSizes z{};
  const int16_t flags = blk.at(kFlags), kind = blk.at(kKind);
  z.half = ctx->fft_synthesis / 2;
  // Sizes: D, J and E from the words, N/2 and the processed bandwidth (a
  // bandwidth word of 0 is the full band, as everywhere in the engine).
  z.band = std::clamp<int32_t>(ctx->active_bins / 2, 0, z.half);
  const int32_t upper = blk.at(kUpperHz);
  const int32_t upper_bin = (upper <= 0 || upper > ctx->rate_hz / 2) ? z.half : bin_of_hz(ctx, upper);
  z.D = std::clamp(std::min(upper_bin, z.band), 0, z.half);
  z.J = std::min(z.D, aliasing_bins(ctx, std::max<int16_t>(blk.at(kSpacingMm), 1))) & ~1;
  z.jn = std::max<int32_t>(z.J, 1);
  z.use_cache = (flags & kAlternate) && !(flags & kPerBinSet) && !(flags & kAltSet);
  z.has_post_gain = kind == 11 || kind == 13;
  z.process_to_scratch = blk.at(kMode) == kProcessOutputBeam || blk.at(kMode) == kProcessOutputReference;
  z.alt = (flags & kAltSet) && (flags & kPerBinSet);
  return z;
}

// The instance's arrays in the order of the region; the alternative slow
// set goes to *alt_x, *alt_p.
bool carve_instance(qemoug_context* ctx, qemoug_adm_state& s, const AdmSizes& z, int16_t kind, cplx32** alt_x,
                    int32_t** alt_p) {
  const int32_t jn = z.jn;
  bool ok = carve(ctx, s.fast_x, jn) && carve(ctx, s.fast_p, jn) && carve(ctx, s.slow_x, jn) &&
            carve(ctx, s.slow_p, jn) && carve(ctx, s.counter, jn) && carve(ctx, s.low_level, jn) &&
            carve(ctx, s.beam_mag, jn) && carve(ctx, s.floor_m, jn) && carve(ctx, s.d1, jn) &&
            carve(ctx, s.d2, jn) && carve(ctx, s.steer, std::max<int32_t>(z.D, 1)) &&
            carve(ctx, s.fixed, 2 * z.half) && carve(ctx, s.work, 2 * z.half);
  // The main set always exists; the alternative one replaces it in use.
  if (ok && z.alt) ok = carve(ctx, *alt_x, jn) && carve(ctx, *alt_p, jn);
  if (ok && z.use_cache) ok = carve(ctx, s.weight, jn);
  if (ok && kind == 13) ok = carve(ctx, s.d3_lo, jn) && carve(ctx, s.d3_hi, jn) && carve(ctx, s.agrees, jn);
  if (ok && z.has_post_gain) ok = carve(ctx, s.post_gain_q12, z.half);
  if (ok && z.process_to_scratch) ok = carve(ctx, s.scratch_out, 2 * z.half);
  return ok;
}

// Mode, bins, input gain, step and gain limit as the frame applies them.
void apply_words(qemoug_adm_state& s, const qemoug_context* ctx, const BlockRef& blk, const AdmSizes& z) {
  s.mode = blk.at(kMode);
  s.kind = blk.at(kKind);
  s.flags = blk.at(kFlags);
  s.D = static_cast<int16_t>(z.D);
  s.E = static_cast<int16_t>(z.band);
  s.use_cache = z.use_cache;
  const int32_t band_edge = blk.at(kBandEdgeHz);
  s.b6 = static_cast<int16_t>(std::clamp(bin_of_hz(ctx, band_edge) - 1, 0, z.J));
  s.b6_end = static_cast<int16_t>(std::min(z.J, s.b6 + bin_of_hz(ctx, kClassBandHz)));
  s.gain_q15 = std::max<int16_t>(1, db_to_lin(std::clamp<int32_t>(blk.at(kInputGainDb), kLowestGainDb, 0)));
  s.inv_gain_q14 = static_cast<int32_t>((int64_t{1} << 29) / s.gain_q15);
  s.step_q15 = std::clamp<int16_t>(z.alt ? blk.at(kStepAlt) : blk.at(kStepMain), 0, 32767);
  s.steer_above_90 = blk.at(kSteerDeg) > 90;
  const int16_t depth = blk.at(kLimitDepthDb);
  s.limit_q15 = depth == kGainLimitOff ? 0 : db_to_lin32(-std::clamp<int16_t>(depth, 0, 95));
}

// Direction tables. d1 bounds the cross-spectrum's phase at four phase
// steps per bin, held at three eighths of a turn; d2 is the phase a source
// from the steering angle shows (the talker's). Kind 13's agreement window
// lies around that phase, from 13/16 to 5/4 of it: a neighbouring beam's
// talker shows the cosine of the beam spacing times it (0.71 for the 45
// degrees of circular_4mic_9beam) and falls outside, so its loss is not
// restored and the facing beam stays the loudest; the wider window of a
// quarter to three quarters of twice the step left circular_4mic_9beam's
// two neighbours as loud as the facing beam after the gain control.
void build_direction_tables(qemoug_adm_state& s, int32_t step, int16_t steer_deg) {
  const int32_t c2 = cos_q15(wrap16(steer_deg * kDegToQ15));
  for (int i = 0; i < s.J; ++i) {
    s.d1[i] = phasor(std::min<int64_t>(int64_t{4} * step * i, kD1Hold));
    const int64_t talker = (int64_t{step} * i * c2) >> 15;
    s.d2[i] = phasor(talker);
    if (s.d3_lo != nullptr) {
      s.d3_lo[i] = phasor(talker * kAgreeLow16 / 16);
      s.d3_hi[i] = phasor(talker * kAgreeHigh16 / 16);
    }
  }
  for (int i = 0; i < s.D; ++i) s.steer[i] = phasor((int64_t{step} * i * c2) >> 15);
}

// Starting statistics: the slow sets predict the beam as the reference
// times the input gain (cross ((gain + 4096) >> 13, 0) over a power of 4).
void reset_statistics(qemoug_adm_state& s) {
  const int32_t start_cross = (s.gain_q15 + 4096) >> 13;
  for (int i = 0; i < s.J; ++i) {
    s.fast_x[i] = {4, 0};
    s.fast_p[i] = 4;
    s.slow_x[i] = {start_cross, 0};
    s.slow_p[i] = 4;
    if (s.weight != nullptr) s.weight[i] = weight_of(s.slow_x[i], s.slow_p[i]);
  }
}

}  // namespace

int adm_instance_init(qemoug_context* ctx, const BlockRef& blk, qemoug_adm_state** out) {
  *out = nullptr;
  const bool sizing = sizing_pass(ctx);
  if (!sizing && !block_ok(blk)) return -1;
  const AdmSizes z = adm_sizes(ctx, blk);
  qemoug_adm_state* st = nullptr;
  if (!carve(ctx, st, 1)) return -1;
  qemoug_adm_state tmp{};
  qemoug_adm_state& s = st != nullptr ? *st : tmp;
  int32_t* alt_p = nullptr;
  cplx32* alt_x = nullptr;
  if (!carve_instance(ctx, s, z, blk.at(kKind), &alt_x, &alt_p)) return -1;
  s.J = static_cast<int16_t>(z.J);
  if (adm_post_stage_init(ctx, blk, &s) != 0) return -1;
  if (sizing) return 0;

  apply_words(s, ctx, blk, z);
  if (z.alt) {
    s.slow_x = alt_x;
    s.slow_p = alt_p;
  }
  const int32_t step = phase_step(blk.at(kSpacingMm));
  build_direction_tables(s, step, blk.at(kSteerDeg));
  reset_statistics(s);
  MAL_Init(ctx, blk, &s);
  if (z.has_post_gain) post_gain_table_init(ctx, &s, blk.at(kPostShaping), 2 * step);
  *out = st;
  return 0;
}

}  // namespace qemo::adm

extern "C" int qemoug_adm_init(qemoug_context* ctx) {
  using namespace qemo;
  if (ctx->unprocessed_beam_pairs) return 0;
  // The sizing pass runs every initialisation even after the rate or frame
  // was refused (no frame size set); bin positions divide by the rate, so a
  // block meets only sizes the engine can have.
  const bool sizes_ok = ctx->rate_hz >= 64 && ctx->fft_synthesis >= 4;
  for (int i = 0; i < ctx->beams && i < kMaxBeams; ++i) {
    const BlockRef& blk = block(ctx, BLID_ADM0 + i);
    ctx->adm[i] = nullptr;
    if (blk.present() && !sizes_ok) return -1;
    if (!blk.present()) continue;
    qemoug_adm_state* st = nullptr;
    if (adm::adm_instance_init(ctx, blk, &st) != 0) return -1;
    ctx->adm[i] = st;
  }
  return 0;
}
