// Beamformer initialisation from image blocks 2 to 6 and 7 + i. Every value
// taken from the image is checked before it can index a buffer or divide:
// masks must name existing microphones, subsets must lie inside their beam,
// bin ranges inside the spectrum, links must name beams, steering indexes
// must name tables, and no read may pass the end of the image.
#include <algorithm>
#include <bit>

#include "beamformer.h"
#include "fixed_point.h"

namespace qemo {
namespace {


// Sequential reader over one image block that fails instead of reading past it.
class BlockReader {
 public:
  BlockReader(const BlockRef& b, int32_t start) : b_(b), pos_(start) {}
  bool next(int16_t& v) {
    if (!b_.has(pos_ + 1)) return false;
    v = b_.at(pos_++);
    return true;
  }

 private:
  const BlockRef& b_;
  int32_t pos_;
};

int popcount16(int32_t mask) { return std::popcount(static_cast<uint32_t>(mask & 0xFFFF)); }

bool mask_within(int32_t mask, int mics) { return mask > 0 && (mask & ~((1 << mics) - 1)) == 0; }

int16_t bin_of_hz(int32_t hz) { return static_cast<int16_t>((hz * 2) / 125); }

// Steering table: entry j = (c + i s)^j by repeated rounded multiplication.
void build_steer_table(int16_t c, int16_t s, int bins, int16_t* t) {
  set_bin(t, 0, {32767, 0});
  for (int j = 1; j < bins; ++j) {
    const cplx16 p = bin_at(t, j - 1);
    set_bin(t, j, {sat16(int32_t{mul_q15_round(p.re, c)} - mul_q15_round(p.im, s)),
                   sat16(int32_t{mul_q15_round(p.re, s)} + mul_q15_round(p.im, c))});
  }
}

struct BeamRecord {
  int16_t flags, links, mask, ref_mask, counts, lo, hi;
  int beam_subsets() const { return counts & 0xFF; }
  int ref_subsets() const { return (counts >> 8) & 0xFF; }
  bool pass_through() const { return flags & kMardnsPassThrough; }
  bool has_ref() const { return flags & kMardnsHasRefBeam; }
};

bool read_record(const BlockRef& blk, int beam, BeamRecord& r) {
  const int32_t base = 1 + kBeamRecordWords * beam;
  if (!blk.has(base + kBeamRecordWords)) return false;
  r = {blk.at(base + kRecFlags),   blk.at(base + kRecLinks), blk.at(base + kRecMicMask), blk.at(base + kRecRefMicMask),
       blk.at(base + kRecSubsets), blk.at(base + kRecLoBin), blk.at(base + kRecHiBin)};
  return true;
}

// Checks one record against the sizes; records are refused before anything
// is allocated.
bool record_ok(const BeamRecord& r, int bins, int mics, int beams, const BlockRef& nlp) {
  const int low = r.links & 0xFF, high = (r.links >> 8) & 0xFF;
  if (low > beams || high > beams) return false;
  if (r.lo < 1 || r.hi > bins - 2 || r.hi < r.lo) return false;
  if (r.pass_through()) return r.mask >= 0 && r.mask < mics;
  if (!mask_within(r.mask, mics) || r.beam_subsets() < 1) return false;
  if (r.has_ref() && (!mask_within(r.ref_mask, mics) || r.ref_subsets() < 1)) return false;
  // Suppressors need their settings block, with a threshold that is a Q15 level.
  if ((r.flags & kMardnsSuppressors) && (!nlp.has(kNlpBlockWords) || nlp.at(kNlpThresholdQ15) < 0)) return false;
  return true;
}

// Steering indexes of one part (the microphones of its mask, in order).
bool read_steering(int32_t mask, bool used, mardns_part& p, int steer_count, const int16_t* tables, int bins,
                   BlockReader& idx) {
  for (int k = 0; k < 16; ++k) {
    if (!(mask & (1 << k))) continue;
    int16_t t;
    if (!idx.next(t)) return false;
    if (!used) continue;
    if (t < -1 || t >= steer_count) return false;
    p.steer[k] = t < 0 ? nullptr : tables + 2 * t * bins;
  }
  return true;
}

// Subset words of one part (masks from block 5, bin limits from block 6).
bool read_subsets(int count, bool used, int mics, mardns_part& p, BlockReader& masks,
                  BlockReader& limits) {
  for (int k = 0; k < count; ++k) {
    int16_t m, l;
    if (!masks.next(m) || !limits.next(l)) return false;
    if (!used) continue;
    if (!mask_within(m, mics) || (m & ~p.mic_mask) != 0) return false;
    p.subsets[k] = {m, l, static_cast<int16_t>(popcount16(m))};
  }
  return true;
}

// What the beam records ask for beyond their own checks.
struct RecordNeeds {
  bool any_shared_choice = false;  // some reference beam shares the subset choice
  int max_subsets = 1;
};

// Reads and checks every beam's record; false refuses the block.
bool read_records(const qemoug_context* ctx, const BlockRef& beams_blk, int bins, BeamRecord* rec,
                  RecordNeeds* needs) {
  const int mics = ctx->mics, beams = ctx->beams;
  for (int b = 0; b < beams; ++b) {
    if (!read_record(beams_blk, b, rec[b])) return false;
    if (!record_ok(rec[b], bins, mics, beams, block(ctx, BLID_MARDNS_NLP0 + b))) return false;
    if (rec[b].has_ref() && (rec[b].flags & kMardnsRefSharesChoice)) needs->any_shared_choice = true;
    needs->max_subsets = std::max({needs->max_subsets, rec[b].beam_subsets(), rec[b].ref_subsets()});
  }
  return true;
}

// The arrays every beam shares: its record, the steered spectra (one per
// microphone), the steering tables and the scratch spectra.
struct SharedArrays {
  mardns_shared* shared = nullptr;
  int16_t** steered = nullptr;
  int16_t* tables = nullptr;
  int16_t* choice = nullptr;
};

bool carve_shared(qemoug_context* ctx, int bins, int steer_count, const RecordNeeds& needs, SharedArrays* a) {
  const int32_t spectrum_values = 2 * (bins + 1);
  bool ok = carve(ctx, a->shared, 1) && carve(ctx, a->steered, ctx->mics) &&
            carve(ctx, a->tables, 2 * bins * std::max(steer_count, 1));
  for (int k = 0; k < ctx->mics; ++k) ok = ok && carve(ctx, ctx->steered_a[k], spectrum_values);
  for (int i = 0; i < 2; ++i) ok = ok && carve(ctx, ctx->beam_scratch[i], spectrum_values);
  ok = ok && carve(ctx, ctx->beam_scratch[2], 2 * (needs.max_subsets + 1));
  return ok && (!needs.any_shared_choice || carve(ctx, a->choice, bins));
}

// Every beam's state with its suppressor gains and its subsets.
bool carve_beams(qemoug_context* ctx, int bins, const BeamRecord* rec) {
  for (int b = 0; b < ctx->beams; ++b) {
    qemoug_mardns_state* st = nullptr;
    const bool ok = carve(ctx, st, 1);
    ctx->mardns[b] = st;
    if (!ok) return false;
    if (rec[b].flags & kMardnsSuppressors) {
      int16_t* g = nullptr;
      if (!carve(ctx, g, bins)) return false;
      if (st != nullptr) st->nlp_gain_q15 = g;
    }
    if (rec[b].pass_through()) continue;
    for (int part = 0; part < (rec[b].has_ref() ? 2 : 1); ++part) {
      const int count = part == 0 ? rec[b].beam_subsets() : rec[b].ref_subsets();
      mardns_subset* subs = nullptr;
      if (!carve(ctx, subs, count)) return false;
      if (st != nullptr) (part == 0 ? st->beam : st->ref).subsets = subs;
    }
  }
  return true;
}

// The beam part and the reference part of one formed beam: masks, modes,
// steering and subsets, read in the blocks' order.
bool set_parts(qemoug_mardns_state& st, const BeamRecord& r, int mics, int steer_count, const int16_t* tables,
               int bins, BlockReader& idx, BlockReader& masks, BlockReader& limits) {
  mardns_part* parts[2] = {&st.beam, &st.ref};
  const int32_t masks_of[2] = {r.mask & 0xFFFF, r.ref_mask & 0xFFFF};
  const bool used[2] = {true, r.has_ref()};
  const int counts[2] = {r.beam_subsets(), r.ref_subsets()};
  for (int part = 0; part < 2; ++part) {
    mardns_part& p = *parts[part];
    if (used[part]) {
      p.mic_mask = masks_of[part];
      p.mode = static_cast<int16_t>(part == 0 ? (r.flags & kMardnsModeMask) : ((r.flags >> 2) & kMardnsModeMask));
      p.mic_count = static_cast<int16_t>(popcount16(p.mic_mask));
      p.mean_recip_q15 = static_cast<int16_t>(32767 / p.mic_count);
      p.subset_count = static_cast<int16_t>(counts[part]);
      p.count_recip_q15 = static_cast<int16_t>(32767 / p.subset_count);
    }
    // Both masks' indexes are in the block whether or not the reference
    // beam is formed.
    if (!read_steering(masks_of[part], used[part], p, steer_count, tables, bins, idx)) return false;
  }
  for (int part = 0; part < 2; ++part) {
    if (!read_subsets(counts[part], used[part], mics, *parts[part], masks, limits)) return false;
  }
  return true;
}

// The suppressors' settings of one beam (block 7 + b); false when the
// return ramp would leave the spectrum.
bool set_suppressors(qemoug_mardns_state& st, const BlockRef& w, int bins) {
  st.nlp_threshold_q15 = w.at(kNlpThresholdQ15);
  const int32_t lf_floor = w.at(kNlpLfFloor);
  st.lf_floor_q15 = static_cast<int16_t>(cap16((lf_floor * lf_floor) >> 15));
  st.lf_low_band_end = std::max(bin_of_hz(w.at(kNlpLfLowEdgeHz)), st.lo);
  st.lf_ref_band_start = std::max(bin_of_hz(w.at(kNlpLfRefStartHz)), st.lf_low_band_end);
  st.lf_ref_band_end = std::min(bin_of_hz(w.at(kNlpLfRefEndHz)), st.hi);
  if (st.lf_ref_band_start > bins) return false;
  std::fill(st.nlp_gain_q15 + 1, st.nlp_gain_q15 + bins, int16_t{32767});
  return true;
}

// High-link ramps: d bins below hi (4 for narrow beams), never over the
// low link's cross-fade.
void set_high_link_ramps(qemoug_context* ctx, int bins) {
  for (int b = 0; b < ctx->beams; ++b) {
    qemoug_mardns_state& st = *ctx->mardns[b];
    if (st.high_link == 0) continue;
    const int d = st.hi < 32 ? 4 : st.hi >> 3;
    const int fade_end = st.low_link > 0 ? std::min(bins, st.lo + 4) : 0;
    st.ramp_step_q15 = static_cast<int16_t>(32767 / d);
    st.ramp_start = static_cast<int16_t>(std::max(fade_end, st.hi - d));
    st.ramp_end = st.hi;
    st.ramp_min_magnitude =
        (st.flags & kMardnsHasRefBeam) && !(ctx->mardns[st.high_link - 1]->flags & kMardnsHasRefBeam);
  }
}

}  // namespace
}  // namespace qemo

extern "C" int qemoug_mardns_init(qemoug_context* ctx) {
  using namespace qemo;
  const BlockRef& beams_blk = block(ctx, BLID_MARDNS_BEAMS);
  const BlockRef& idx_blk = block(ctx, BLID_MARDNS_MICIDX);
  const BlockRef& steer_blk = block(ctx, BLID_MARDNS_STEER);
  const BlockRef& masks_blk = block(ctx, BLID_MARDNS_SUBSET_B);
  const BlockRef& limits_blk = block(ctx, BLID_MARDNS_SUBSET_A);
  const int present = beams_blk.present() + idx_blk.present() + steer_blk.present() +
                      masks_blk.present() + limits_blk.present();
  if (present == 0) return 0;  // no beamformer in this image
  if (present != 5) return -1;
  const int bins = ctx->fft_synthesis / 2;
  const int mics = ctx->mics, beams = ctx->beams;
  if (bins < 8 || mics < 1 || mics > kMaxMics || beams < 1 || beams > kMaxBeams) return -1;
  if (!steer_blk.has(1)) return -1;
  const int16_t steer_words = steer_blk.at(0);
  if (steer_words < 1 || (steer_words & 1) == 0 || !steer_blk.has(steer_words)) return -1;
  const int steer_count = (steer_words - 1) / 2;

  BeamRecord rec[kMaxBeams];
  RecordNeeds needs;
  if (!read_records(ctx, beams_blk, bins, rec, &needs)) return -1;

  // Allocation; in the sizing pass every pointer stays null.
  SharedArrays arrays;
  if (!carve_shared(ctx, bins, steer_count, needs, &arrays) || !carve_beams(ctx, bins, rec)) return -1;
  if (sizing_pass(ctx)) return 0;
  for (int k = 0; k < mics; ++k) arrays.steered[k] = ctx->steered_a[k];
  ctx->steering = arrays.tables;
  for (int t = 0; t < steer_count; ++t) {
    build_steer_table(steer_blk.at(1 + 2 * t), steer_blk.at(2 + 2 * t), bins, arrays.tables + 2 * t * bins);
  }
  *arrays.shared = {static_cast<int16_t>(bins), static_cast<int16_t>(mics), static_cast<int16_t>(beams),
                    arrays.steered, ctx->beam_scratch[2], arrays.choice, nullptr};

  BlockReader idx(idx_blk, 1), masks(masks_blk, 1), limits(limits_blk, 1);
  for (int b = 0; b < beams; ++b) {
    const BeamRecord& r = rec[b];
    qemoug_mardns_state& st = *ctx->mardns[b];
    st.shared = arrays.shared;
    st.flags = r.flags;
    st.low_link = static_cast<int8_t>(r.links & 0xFF);
    st.high_link = static_cast<int8_t>((r.links >> 8) & 0xFF);
    st.lo = r.lo;
    st.hi = r.hi;
    if (r.pass_through()) {
      st.pass_mic = r.mask;
    } else if (!set_parts(st, r, mics, steer_count, arrays.tables, bins, idx, masks, limits)) {
      return -1;
    }
    if ((r.flags & kMardnsSuppressors) && !set_suppressors(st, block(ctx, BLID_MARDNS_NLP0 + b), bins)) return -1;
  }
  set_high_link_ramps(ctx, bins);
  return 0;
}
