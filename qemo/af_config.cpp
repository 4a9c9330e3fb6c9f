// Echo canceller configuration: block 25 checked and turned into sizes,
// steps and time constants; the reference and filter states carved from the
// context's region in both initial passes.
#include <cantorix/qemoug_arith.h>

#include <initializer_list>

#include "af_arith.h"
#include "af_state.h"
#include "module_table.h"

namespace qemo {
namespace {

constexpr int32_t kMaxLengthMs = 1000;
constexpr int32_t kFrame8msQ15 = 262;

// Per-rate factor of the per-bin level threshold (level threshold x s).
int16_t bin_threshold_factor(int32_t rate_hz) {
  switch (rate_hz) {
    case 8000: return 2896;
    case 16000: return 2047;
    case 24000: return 1671;
    default: return 1023;
  }
}

// Step-control gather length: a multiple of 4 above min(taps / 2, 16 frames).
int16_t gather_length(int32_t taps, int32_t t) {
  const int32_t u = 4194 / t;
  const int32_t v = (taps >> 1) < u ? (taps >> 1) : u;
  return static_cast<int16_t>(4 * (v / 4) + 4);
}

bool length_ok(int32_t ms) { return ms >= 1 && ms <= kMaxLengthMs; }

// A microphone sample above the system block's threshold counts as clipped.
int16_t block_clip_threshold(const qemoug_context* ctx) { return block(ctx, BLID_SYSTEM).at(kSysClipThreshold); }

// The arrays of one filter state, in the order of the region.
bool carve_filter(qemoug_context* ctx, qemoug_af_filter_state& a, const AfDerived& d, bool step_control,
                  bool cascade) {
  const int32_t l = d.l, m = d.m, short_bins = l - m;
  const int32_t lags_long = d.f / 4, lags_short = d.h / 4;
  const int32_t max_lags = d.f > d.h ? d.f / 4 : d.h / 4;
  bool ok = carve(ctx, a.coef, m * d.tl + short_bins * d.ts) && carve(ctx, a.y1, l) && carve(ctx, a.y2, l) &&
            carve(ctx, a.scratch, l);
  if (ok && step_control) {
    ok = carve(ctx, a.xcorr, m * lags_long + short_bins * lags_short) && carve(ctx, a.lag_sum, max_lags);
  }
  ok = ok && carve(ctx, a.ymic, l);
  if (ok && cascade) ok = carve(ctx, a.sumdiff, l) && carve(ctx, a.stage, ctx->fft_filter / 2);
  for (int16_t** per_bin : {&a.smooth_y, &a.smooth_e, &a.norm, &a.mic_peak, &a.mag_y, &a.mag_e, &a.mic_exponent,
                            &a.mic_exp_change}) {
    ok = ok && carve(ctx, *per_bin, l);
  }
  return ok;
}

// Bins, taps and history positions.
void set_filter_layout(qemoug_af_filter_state& a, const qemoug_context* ctx, const AfDerived& d, const int16_t* block) {
  const int32_t n = ctx->fft_filter, rate = ctx->rate_hz;
  const int32_t bins_per_hz = (n / 2 == rate / 2) ? kMax16 : n * 32768 / rate;
  a.bins_per_hz_q15 = static_cast<int16_t>(bins_per_hz);
  a.tl = d.tl;
  a.ts = d.ts;
  a.band_edge_hz = block[af::kBandEdgeHz];
  const int32_t first_one_based = bins_per_hz / 327;
  a.first_bin_one_based = static_cast<int16_t>(first_one_based > 2 ? first_one_based : 2);
  a.l_minus_1 = static_cast<int16_t>(d.l - 1);
  a.l = d.l;
  a.l_again = d.l;
  a.m = d.m;
  a.single_band = d.two_band ? 0 : 1;
  a.lower_bins = af_bins(ctx, block[af::kLowerHz]);
  a.first = d.first;
  a.pos_long = static_cast<int16_t>(d.tl - 1);
  a.pos_short = static_cast<int16_t>(d.ts > 0 ? d.ts - 1 : 0);
}

// Mode, flags, thresholds and the step with its control.
void set_filter_control(qemoug_af_filter_state& a, const qemoug_context* ctx, const AfDerived& d, const int16_t* block,
                        bool step_control, bool cascade) {
  const int16_t flags = block[af::kFlags];
  a.mode = block[af::kMode];
  a.f = step_control ? d.f : 0;
  a.h = step_control ? d.h : 0;
  a.sc_period = static_cast<int16_t>(3145 / d.t);
  a.sc_countdown = static_cast<int16_t>(a.sc_period / 2);
  const int16_t two_stage = (flags & kAfTwoStage) != 0 ? 1 : 0;
  a.two_stage_long = two_stage;
  a.two_stage_short = two_stage;
  a.change_value = d.tl;
  a.peak_counter_copy = d.tl;
  a.mic_change_mark = 0;
  a.guard_on = 1;
  a.stereo_cascade = cascade ? 1 : 0;
  a.step_control = step_control ? 1 : 0;
  a.clip_hold = 0;
  a.plain_error = (flags & kAfPlainError) != 0 ? 1 : 0;
  a.clip_threshold = block_clip_threshold(ctx);
  a.level_threshold = block[af::kLevelThreshold];
  a.bin_threshold = mul_q15_round(block[af::kLevelThreshold], bin_threshold_factor(ctx->rate_hz));
  a.mu = d.mu;
  a.c = step_control ? int16_t{16383} : block[af::kStepFactorQ15];
  a.c_cap = block[af::kStepFactorQ15];
  a.c_prev = kMax16;
  a.mu_c = 0;
}

// Per-bin starting values and the frame-length dependent decays.
void reset_filter(qemoug_af_filter_state& a, const AfDerived& d) {
  for (int32_t k = 0; k < d.l; ++k) {
    a.norm[k] = 255;
    a.mic_peak[k] = 32;
  }
  a.t = d.t;
  a.ratio_q12 = static_cast<int16_t>(d.t == 262 ? 4095 : d.r >> 3);
  a.norm_decay = static_cast<int16_t>(__s16exp2_fast(mul_q15_round32(__s16log2_fast(31947), d.r)));
  a.norm_floor = 2;
  int32_t decay = kMax16;
  for (int32_t k = 0; k < d.t / 128; ++k) decay = mul_q15_round32(decay, 32757);
  a.band_peak_decay = static_cast<int16_t>(decay);
  a.band_peak = 327;
  a.smoothing = static_cast<int16_t>(16383 * d.r / 32768);
}

}  // namespace

int16_t af_bins(const qemoug_context* ctx, int32_t hz) {
  return static_cast<int16_t>(hz * (ctx->fft_filter >> 6) / (ctx->rate_hz >> 6));
}

int32_t af_q_ms(int32_t ms) { return ms == kMaxLengthMs ? kMax16 : ms * 32768 / 1000; }

int16_t af_taps(int32_t ms, int32_t t) { return static_cast<int16_t>(2 * ((af_q_ms(ms) / t) / 2) + 2); }

bool af_derive(const qemoug_context* ctx, const BlockRef& b, AfDerived* d) {
  if (!b.has(af::kBlockWords)) return false;
  // The sizing pass runs every initialisation even after the rate or frame
  // was refused (no frame size set): the frame length in Q15 seconds and the
  // bin scale divide by them, so only sizes the engine can have are used.
  if (ctx->hop < 1 || ctx->rate_hz < 64 || (int32_t{ctx->hop} << 15) < ctx->rate_hz) {
    return false;
  }
  const int32_t half_rate = ctx->rate_hz / 2;
  const int32_t mode = b.at(af::kMode), lo = b.at(af::kLowerHz), hi = b.at(af::kUpperHz);
  const int32_t edge = b.at(af::kBandEdgeHz);
  const int32_t len_long = b.at(af::kLongMs), len_short = b.at(af::kShortMs);
  d->two_band = edge != hi;
  // Beyond these the bin loops would leave the spectra, a length would
  // leave 16 bits of Q15 seconds, or a step would turn negative.
  if (mode < 0 || mode > 2 || lo < 0 || lo > edge || edge > hi || hi > half_rate) return false;
  if (!length_ok(len_long) || (d->two_band && !length_ok(len_short))) return false;
  if (b.at(af::kStepQ15) < 0 || b.at(af::kStepFactorQ15) < 0) return false;

  d->t = static_cast<int16_t>(ctx->hop == ctx->rate_hz ? kMax16 : (int32_t{ctx->hop} << 15) / ctx->rate_hz);
  d->r = static_cast<int16_t>(d->t == kFrame8msQ15 ? kMax16 : sat16((int32_t{d->t} << 15) / kFrame8msQ15));
  d->l = af_bins(ctx, hi);
  d->m = af_bins(ctx, edge);
  d->tl = af_taps(len_long, d->t);
  d->ts = d->two_band ? af_taps(len_short, d->t) : 0;
  d->f = gather_length(d->tl, d->t);
  d->h = gather_length(d->ts, d->t);
  // The longer filter adapts more slowly: 1.15 - 0.9 x length in seconds,
  // capped at one (166 ms and shorter). A short-band length outside the
  // range of a single-band block is not a length and does not count.
  int32_t longest = len_long;
  if (length_ok(len_short) && len_short > longest) longest = len_short;
  const int32_t g = 37682 - mul_q15_round32(af_q_ms(longest), 29490);
  d->g = static_cast<int16_t>(cap_unit_q15(g));
  d->mu = mul_q15_round(b.at(af::kStepQ15), d->g);
  const int32_t lower = af_bins(ctx, lo) - 1;
  d->first = static_cast<int16_t>(lower > 1 ? lower : 1);
  return true;
}

}  // namespace qemo

using namespace qemo;

extern "C" {

qemoug_af_ref_state* af_reference_init(qemoug_context* ctx, int32_t upper_hz, int32_t edge_hz, int32_t long_ms,
                                       int32_t short_ms, int32_t decay_flag) {
  const int32_t t = (int32_t{ctx->hop} << 15) / ctx->rate_hz;
  const int32_t l = af_bins(ctx, upper_hz), m = af_bins(ctx, edge_hz);
  const bool two_band = upper_hz != edge_hz;
  const int32_t tl = af_taps(long_ms, t), ts = two_band ? af_taps(short_ms, t) : 0;
  qemoug_af_ref_state* r = nullptr;
  cplx16* hist_long = nullptr;
  cplx16* hist_short = nullptr;
  int16_t *peak = nullptr, *change = nullptr, *exponent = nullptr, *activity = nullptr;
  const bool ok = carve(ctx, r, 1) && carve(ctx, hist_long, m * tl) &&
                  (!two_band || carve(ctx, hist_short, (l - m) * ts)) && carve(ctx, peak, l) &&
                  carve(ctx, change, l) && carve(ctx, exponent, l) && carve(ctx, activity, l);
  if (!ok || sizing_pass(ctx)) return nullptr;
  *r = {hist_long, hist_short, peak, change, exponent, activity, 0, 0,
        static_cast<int16_t>(kMax16 / tl), static_cast<int16_t>(tl), static_cast<int16_t>(tl),
        static_cast<int16_t>(tl), static_cast<int16_t>(decay_flag)};
  for (int32_t k = 0; k < l; ++k) {
    peak[k] = 8;
    activity[k] = kMax16;
  }
  return r;
}

qemoug_af_filter_state* af_filter_init(qemoug_context* ctx, const int16_t* block, int32_t stereo) {
  AfDerived d;
  if (!af_derive(ctx, BlockRef{block, af::kBlockWords}, &d)) return nullptr;
  const int16_t flags = block[af::kFlags];
  const bool sc = (flags & kAfStepControl) != 0, cascade = stereo != 0 && (flags & kAfStereoCascade) != 0;
  qemoug_af_filter_state* a = nullptr;
  if (!carve(ctx, a, 1)) return nullptr;
  qemoug_af_filter_state probe{};
  qemoug_af_filter_state& s = a != nullptr ? *a : probe;
  if (!carve_filter(ctx, s, d, sc, cascade) || sizing_pass(ctx)) return nullptr;
  set_filter_layout(s, ctx, d, block);
  set_filter_control(s, ctx, d, block, sc, cascade);
  reset_filter(s, d);
  return a;
}

int qemoug_tx_af_init(qemoug_context* ctx) {
  const BlockRef& b = block(ctx, BLID_AF);
  if (!b.present()) return 0;
  AfDerived d;
  if (!af_derive(ctx, b, &d)) return -1;
  const int16_t flags = b.at(af::kFlags);
  const bool sizing = sizing_pass(ctx);
  for (int j = 0; j < ctx->references; ++j) {
    ctx->af_ref[j] = af_reference_init(ctx, b.at(af::kUpperHz), b.at(af::kBandEdgeHz), b.at(af::kLongMs), b.at(af::kShortMs),
                                       flags & kAfDecayInSilence);
    if (!sizing && ctx->af_ref[j] == nullptr) return -1;
  }
  const int32_t stereo = block(ctx, BLID_SYSTEM).at(kSysRefsMinus1);
  for (int i = 0; i < ctx->mics; ++i) {
    ctx->af_filter_ref1[i] = af_filter_init(ctx, b.words, stereo);
    if (!sizing && ctx->af_filter_ref1[i] == nullptr) return -1;
    if (stereo != 0) {
      ctx->af_filter_ref2[i] = af_filter_init(ctx, b.words, stereo);
      if (!sizing && ctx->af_filter_ref2[i] == nullptr) return -1;
    }
  }
  return 0;
}

}  // extern "C"
