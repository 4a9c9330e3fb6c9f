// The noise suppressor's frame step, its voice-activity readout, the frame
// body's entry and the exported extras that the pipeline does not call.
#include <cantorix/qemoug_arith.h>

#include <algorithm>

#include "fixed_point.h"
#include "ns2.h"
#include "ns2_state.h"
#include "synanal.h"

using namespace qemo;

namespace {

// Mode 2 is pure pass-through: the getters and setters below refuse it.
bool usable(const qemoug_ns2_state* st) { return st != nullptr && st->mode != 2; }

// Engine bins first..last clamped to the spectrum; false when empty.
bool bin_range(const qemoug_ns2_state* st, int32_t* first, int32_t* last) {
  *first = std::clamp(*first, 0, st->half_bins - 1);
  *last = std::clamp(*last, 0, st->half_bins - 1);
  // Both ends are clamped to 0..half_bins - 1; first above last gives false.
  return *first <= *last;
}

// The band of sub-bin s of engine bin k (one sub-bin without split mode).
int32_t band_of(const qemoug_ns2_state* st, int32_t k, int s) {
  // In split mode engine bin k covers sub-bins 2k and 2k+1; the index is clamped to K - 1.
  const int32_t b = st->split ? 2 * k + s : k;
  return st->bin_band[std::min(b, st->K - 1)];
}

int32_t spread_of(const qemoug_ns2_state* st, int32_t band) {
  // Bands at or above BU carry no noise estimate and report kMbFloor.
  return band < st->BU ? st->noise_spread[band] : kMbFloor;
}

}  // namespace

extern "C" {

int qemoug_ns2_process_frame(qemoug_context* ctx, qemoug_ns2_state* st, int16_t* in, int16_t* in_exp,
                             int16_t* out, int16_t* out_exp, int32_t output) {
  (void)output;
  // Returns -1 on a null argument. Mode 0 processes into out. Mode 1 copies the input to out and
  // runs the full chain into private buffers. Mode 2 only copies.
  if (ctx == nullptr || st == nullptr || in == nullptr || in_exp == nullptr) return -1;
  const int32_t bins = st->half_bins;
  if (st->mode != 0) {
    if (st->mode == 1 && (out == nullptr || out_exp == nullptr)) return -1;
    if (out != nullptr && out != in) std::copy(in, in + 2 * bins, out);
    if (out_exp != nullptr) *out_exp = *in_exp;
    if (st->mode == 2) return 0;
    // Estimate only: everything runs into a private output.
    out = ns2_buffers(st).scratch_out;
    out_exp = &st->scratch_exp;
  } else if (out == nullptr || out_exp == nullptr) {
    return -1;
  }
  Ns2Buffers& buf = ns2_buffers(st);
  // Without split, work is out itself, so the frame is processed in out after the input is copied
  // there.
  int16_t* work = st->split ? buf.work : out;
  int16_t work_exp = *in_exp;
  if (st->split) {
    ns2_qmf_split(st, in, *in_exp, buf.aligned, work, &work_exp);
  } else if (work != in) {
    std::copy(in, in + 2 * bins, work);
  }
  ns2_estimate(st, work, work_exp);
  ns2_tone_or_shape(st);
  // output selects the gain of the output gain control, clamped to a valid index.
  ns2_gain_rule(st, ctx->out[std::clamp<int32_t>(output, 0, kMaxOutputs - 1)].ns_gain);
  int16_t delayed_exp = work_exp;
  ns2_look_ahead(st, work, work_exp, buf.delayed, &delayed_exp);
  ns2_linear_gains(st);
  ns2_apply_gains(st, buf.delayed, &delayed_exp);
  if (st->split) {
    ns2_qmf_sum(buf.delayed, bins, out);
  } else {
    std::copy(buf.delayed, buf.delayed + 2 * bins, out);
  }
  *out_exp = delayed_exp;
  // startup counts down once per frame. frames wraps within 14 bits, 0 to 16383.
  if (st->startup > 0) --st->startup;
  st->frames = (st->frames + 1) & 0x3FFF;
  return 0;
}

// Unusable states report full scale.
int16_t qemoug_ns2_get_vad(const qemoug_ns2_state* st) { return usable(st) ? st->vad : kMax16; }

// out must hold last - first + 1 values. In split mode the two sub-bin bands are averaged.
int32_t qemoug_ns2_get_noise_level_mb(const qemoug_ns2_state* st, int16_t* out, int32_t first, int32_t last) {
  if (!usable(st) || out == nullptr || !bin_range(st, &first, &last)) return -1;
  for (int32_t k = first; k <= last; ++k) {
    const int32_t a = spread_of(st, band_of(st, k, 0));
    out[k - first] = static_cast<int16_t>(st->split ? (a + spread_of(st, band_of(st, k, 1))) / 2 : a);
  }
  return 0;
}

int32_t qemoug_ns2_get_noise_level1(const qemoug_ns2_state* st, int32_t* out, int32_t first, int32_t last) {
  if (!usable(st) || out == nullptr || !bin_range(st, &first, &last)) return -1;
  // The level is scaled by 1 + 22964/32768 before exp2, then multiplied by 4 and saturated. In
  // split mode the two sub-bins are summed. Success returns 2, not 0.
  auto linear = [](int32_t m) { return sat32(4 * int64_t{__s16exp2l_fast(m + ((m * 22964) >> 15))}); };
  for (int32_t k = 0; k < st->half_bins; ++k) {
    if (k < first || k > last) continue;
    int64_t v = linear(spread_of(st, band_of(st, k, 0)));
    if (st->split) v += linear(spread_of(st, band_of(st, k, 1)));
    out[k - first] = sat32(v);
  }
  return 2;
}

int32_t qemoug_ns2_set_adapt_freeze(qemoug_ns2_state* st, const int32_t* values, int32_t mode) {
  // Mode 1 sets hold1 only, mode 2 hold2 only, mode 3 both. values needs half_bins entries, and
  // max keeps any longer freeze already running.
  if (!usable(st) || values == nullptr || mode < 1 || mode > 3) return -1;
  for (int32_t k = 0; k < st->half_bins; ++k) {
    const int16_t v = sat16(values[k]);
    for (int s = 0; s < (st->split ? 2 : 1); ++s) {
      const int32_t j = band_of(st, k, s);
      if (mode != 2) st->hold1[j] = std::max(st->hold1[j], v);
      if (mode != 1) st->hold2[j] = std::max(st->hold2[j], v);
    }
  }
  return 0;
}

int32_t qemoug_ns2_set_suppress_band(qemoug_ns2_state* st, const int32_t* values) {
  if (!usable(st) || values == nullptr) return -1;
  for (int32_t k = 0; k < st->half_bins; ++k) {
    const int16_t v = sat16(values[k]);
    for (int s = 0; s < (st->split ? 2 : 1); ++s) {
      const int32_t b = st->split ? 2 * k + s : k;
      // Sub-bins at or beyond U are skipped. Bin channels map one to one, higher ones to E + band
      // - BE, as in ns2_apply_gains.
      if (b >= st->U) continue;
      const int32_t ch = b < st->E ? b : st->E + st->bin_band[b] - st->BE;
      st->chan_hold[ch] = std::max(st->chan_hold[ch], v);
    }
  }
  return 0;
}

int32_t qemoug_ns2_set_es_activity(qemoug_ns2_state* st, int32_t active) {
  if (!usable(st) || (active != 0 && active != 1)) return -1;
  // Only 0 or 1 is accepted; channel_measure clears the flags after the next frame.
  st->es_flag[0] = st->es_flag[1] = active;
  return 0;
}

int32_t random_fix_reset(qemoug_ns2_state* st) {
  if (st == nullptr) return -1;
  // Restarting the seed makes random_fix repeat its sequence.
  st->random = 0;
  return 0;
}

}  // extern "C"

namespace qemo {

int16_t ns2_slot_process(qemoug_context* ctx, int output, SynthesisRecord* rec) {
  qemoug_ns2_state* st = ctx->ns2[output];
  // Processes the record's spectrum in place, then returns this frame's activity value.
  qemoug_ns2_process_frame(ctx, st, rec->spectrum, &rec->exponent, rec->spectrum, &rec->exponent, output);
  return qemoug_ns2_get_vad(st);
}

}  // namespace qemo
