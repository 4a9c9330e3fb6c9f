/*
 * Runs a weighted overlap-add filter bank at four rates. Init looks up the rate's sizes, checks
 * them against the system block's hop, and carves the per-channel records and the shared FFT
 * scratch from the context. Each frame, group analysis folds every channel's last 2N samples
 * through the window, applies one shared shift to the whole group and transforms in place.
 * Synthesis rescales the kept bins, inverse-transforms into a four-slot ring, and overlap-adds
 * that block with the block two slots back and the tail kept from the previous frame.
 */
#include "synanal.h"

#include <cstring>

#include "fft.h"
#include "fixed_point.h"
#include "module_table.h"
#include "tables.h"

namespace qemo {
namespace {

constexpr int kRingFrames = 4;
// Stored analysis values are scaled by about 0.59 (Q15) after the peak.
constexpr int32_t kAnalysisScaleQ15 = 19332;
// The synthesis output is raised by 1.1: v + v x 3277 / 32768.
constexpr int32_t kSynthesisBoostQ15 = 3277;
// The group exponent rises by at most this much per frame.
constexpr int kExponentRiseLimit = 5;

const RateSizes kRates[] = {
    {8000, 64, 128, 6, qemoug_input_window_8k},
    {16000, 128, 256, 7, qemoug_input_window_16k},
    {24000, 192, 384, 8, qemoug_input_window_24k},
    {32000, 256, 512, 8, qemoug_input_window_32k},
};

// w[j] z[j] + w'[j] z'[j] (Q15 windows) rounded once to Q0, saturated.
int16_t round_pair(int32_t z0, int32_t w0, int32_t z1, int32_t w1) { return sat16(mac_q15_round(z0, w0, z1, w1)); }

void analyse_channel(qemoug_context* ctx, AnalysisRecord* rec, const int16_t* x, int16_t* scratch) {
  const int32_t hop = ctx->hop, n = ctx->fft_analysis, len = 2 * n;
  std::memcpy(rec->history + rec->fill, x, sizeof(int16_t) * hop);
  // 2N is four hops, so each hop lands whole in the history without wrapping, and fill steps 0,
  // hop, 2 hop, 3 hop, 0.
  rec->fill = static_cast<int16_t>((rec->fill + hop) % len);
  // Oldest first: z[0..2N-1].
  const int32_t first = len - rec->fill;
  std::memcpy(scratch, rec->history + rec->fill, sizeof(int16_t) * first);
  std::memcpy(scratch + first, rec->history, sizeof(int16_t) * rec->fill);
  int32_t hi = 0, lo = 0;
  int16_t* y = rec->transform;
  for (int32_t j = 0; j < n; ++j) {
    // Folds the 2N-sample frame to N samples, reading the rising half-window forwards for the
    // older half and mirrored for the newer half.
    const int16_t v = round_pair(scratch[j], rec->window[j], scratch[j + n], rec->window[n - 1 - j]);
    hi = v > hi ? v : hi;
    lo = v < lo ? v : lo;
    y[j] = v;
  }
  // A low of −32768 has a magnitude that would wrap in int16, so it is mapped to 32767.
  rec->peak = static_cast<int16_t>(lo == kMin16 ? kMax16 : (-lo > hi ? -lo : hi));
  // The peak is taken before this scaling, so the shift derived from it leaves about 0.59 of
  // headroom.
  for (int32_t j = 0; j < n; ++j) y[j] = mul_q15_round(y[j], kAnalysisScaleQ15);
}

// N = 384 is not a power of two: it takes the mixed-radix path.
void forward_fft(qemoug_context* ctx, int16_t* buf, int32_t n) {
  if (n == 384) {
    qemoug_fft_real_to_complex_768(ctx, buf, buf, n);
  } else {
    qemoug_fft_real_to_complex(buf, buf, n);
  }
}

void inverse_fft(qemoug_context* ctx, const int16_t* in, int16_t* out, int32_t n) {
  if (n == 384) {
    qemoug_fft_complex_to_real_768(ctx, in, out, n);
  } else {
    qemoug_fft_complex_to_real(in, out, n);
  }
}

}  // namespace

const RateSizes* rate_sizes(int32_t rate_hz) {
  for (const RateSizes& r : kRates) {
    if (r.rate_hz == rate_hz) return &r;
  }
  return nullptr;
}

int16_t active_bins_for(int32_t bandwidth_hz, int32_t fft_size, int32_t rate_hz) {
  if (bandwidth_hz <= 0) return static_cast<int16_t>(fft_size);
  // Example: 4000 Hz with N = 256 at 16 kHz gives c = 4000 × 4 / 250 = 64, so 127 bins; the result
  // is clamped to the range 1..N.
  const int32_t c = (bandwidth_hz * (fft_size / 64)) / (rate_hz / 64);
  const int32_t bins = 2 * c - 1;
  return static_cast<int16_t>(bins < fft_size ? (bins < 1 ? 1 : bins) : fft_size);
}

}  // namespace qemo

using namespace qemo;

extern "C" {

int qemoug_synanal_init(qemoug_context* ctx) {
  const BlockRef& sys = block(ctx, BLID_SYSTEM);
  const RateSizes* sizes = rate_sizes(ctx->rate_hz);
  // Unknown rates, and a system hop that differs from the table's hop, fail before anything is
  // allocated.
  if (sizes == nullptr || sys.at(kSysHop) != sizes->hop) return -1;
  const int32_t n = sizes->fft_size;
  ctx->hop = sizes->hop;
  ctx->fft_analysis = ctx->fft_synthesis = ctx->fft_filter = sizes->fft_size;
  ctx->fft_order = sizes->fft_order;
  ctx->active_bins = active_bins_for(sys.at(kSysBandwidthHz), n, ctx->rate_hz);

  auto analysis_group = [&](int32_t count) -> AnalysisRecord* {
    AnalysisRecord* group = alloc_array<AnalysisRecord>(ctx, count);
    for (int32_t i = 0; i < count; ++i) {
      int16_t* history = alloc_array<int16_t>(ctx, 2 * n);
      int16_t* transform = alloc_array<int16_t>(ctx, 2 * n);
      // Analysis and synthesis records use one buffer for both spectrum and transform, so the FFT
      // output is the spectrum.
      if (group != nullptr) group[i] = {transform, transform, history, sizes->window, 0, 0, 0};
    }
    return group;
  };
  ctx->ref_group = analysis_group(ctx->references);
  ctx->mic_group = analysis_group(ctx->mics);
  ctx->out_group = alloc_array<SynthesisRecord>(ctx, ctx->outputs);
  for (int32_t i = 0; i < ctx->outputs; ++i) {
    int16_t* spectrum = alloc_array<int16_t>(ctx, 2 * (n / 2 + 2));
    int16_t* ring = alloc_array<int16_t>(ctx, kRingFrames * n);
    int16_t* tail = alloc_array<int16_t>(ctx, n / 2);
    if (ctx->out_group != nullptr) ctx->out_group[i] = {spectrum, spectrum, ring, sizes->window, 0, tail, 0};
  }
  ctx->fft_scratch = alloc_array<int16_t>(ctx, 4 * n);
  if (sizing_pass(ctx)) return 0;
  // The allocation pass carves in order; the scratch is the last block, so
  // once it exists every earlier block does too.
  return ctx->fft_scratch != nullptr && ctx->ref_group != nullptr && ctx->mic_group != nullptr &&
                 ctx->out_group != nullptr
             ? 0
             : -1;
}

void qemoug_group_analysis(qemoug_context* ctx, AnalysisRecord* group, int16_t** channels, int32_t count) {
  // Count keeps its other bits, so count must still fit the group's records.
  count &= ~(0x4000 | 0x2000);
  const int32_t n = ctx->fft_analysis;
  int32_t largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    analyse_channel(ctx, &group[i], channels[i], ctx->fft_scratch);
    largest = group[i].peak > largest ? group[i].peak : largest;
  }
  int k = norm16(largest);
  // Uses the previous frame's exponent: the shift can rise by at most 5 per frame but may fall at
  // once, and a negative count becomes no shift.
  const int limit = group[0].exponent + kExponentRiseLimit;
  k = k > limit ? limit : k;
  const int shift = k > 0 ? k : 0;
  for (int32_t i = 0; i < count; ++i) {
    int16_t* y = group[i].transform;
    // The normalisation count leaves the headroom: no saturation needed.
    for (int32_t j = 0; j < n; ++j) y[j] = static_cast<int16_t>(y[j] * (1 << shift));
    forward_fft(ctx, y, n);
    // Clears bin 0 of every channel after the transform.
    y[0] = y[1] = 0;
    group[i].exponent = static_cast<int16_t>(shift);
  }
}

void internal_synthesis(qemoug_context* ctx, SynthesisRecord* rec, int16_t* out) {
  const int32_t n = ctx->fft_synthesis, half = n / 2, hop = ctx->hop;
  const int32_t g = ctx->active_bins / 2;
  int16_t* spec = rec->spectrum;
  // Headroom from the energy of the kept bins (wide sum, saturated).
  int64_t energy = 0;
  for (int32_t k = 0; k < g; ++k) {
    energy += 2 * (int64_t{spec[2 * k]} * spec[2 * k] + int64_t{spec[2 * k + 1]} * spec[2 * k + 1]);
  }
  const int nrm = norm32(sat32(energy));
  // Example: order 7, nrm 10 gives t = −3 and f = −2; any nrm up to 5 gives f = 1, so f never
  // exceeds 1.
  const int t = -((nrm - (ctx->fft_order + 1) / 2) >> 1);
  const int f = (t < 0 ? t : 0) + 1;
  for (int32_t k = 0; k < 2 * g; ++k) spec[k] = sat16(shift64(spec[k], -f));
  // Everything from bin g − 1 up to bin N/2 is zeroed.
  for (int32_t k = 2 * (g > 0 ? g - 1 : 0); k < 2 * half + 2; ++k) spec[k] = 0;

  int16_t* block = rec->ring + static_cast<ptrdiff_t>(rec->ring_pos) * n;
  inverse_fft(ctx, spec, block, n);
  const int back = f - rec->exponent;
  for (int32_t j = 0; j < n; ++j) block[j] = sat16(shift64(block[j], back));

  // The newest block is paired with the block two frames back, and the output also adds the tail
  // left by the previous call.
  const int prev_slot = (rec->ring_pos + kRingFrames - 2) % kRingFrames;
  const int16_t* older = rec->ring + static_cast<ptrdiff_t>(prev_slot) * n;  // two frames back
  const int16_t* w = rec->window;
  for (int32_t i = 0; i < hop; ++i) {
    const int32_t v = round_pair(block[i], w[i], older[i], w[n - 1 - i]) + rec->tail[i];
    // x 1.1, saturated rather than wrapped.
    out[i] = sat16(v + mul_q15_round_wide(v, kSynthesisBoostQ15));
  }
  for (int32_t i = 0; i < hop; ++i) {
    // hop equals N/2, so the second halves of both blocks become the tail that the next frame
    // adds.
    rec->tail[i] = round_pair(block[i + half], w[i + half], older[i + half], w[half - 1 - i]);
  }
  rec->ring_pos = static_cast<int16_t>((rec->ring_pos + 1) % kRingFrames);
}

void qemoug_tx_group_synthesis(qemoug_context* ctx, SynthesisRecord* group, int16_t** channels, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // A null channel pointer skips that output, and its ring and tail stay unchanged.
    if (channels[i] != nullptr) internal_synthesis(ctx, &group[i], channels[i]);
  }
}

}  // extern "C"
