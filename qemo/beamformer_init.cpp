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

constexpr int kRecordWords = 25;
constexpr int kNlpWords = 10;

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
  const int32_t base = 1 + kRecordWords * beam;
  if (!blk.has(base + kRecordWords)) return false;
  r = {blk.at(base), blk.at(base + 1), blk.at(base + 2), blk.at(base + 3),
       blk.at(base + 6), blk.at(base + 13), blk.at(base + 14)};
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
  if ((r.flags & kMardnsSuppressors) && (!nlp.has(kNlpWords) || nlp.at(1) < 0)) return false;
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
  bool any_shared_choice = false;
  int max_subsets = 1;
  for (int b = 0; b < beams; ++b) {
    if (!read_record(beams_blk, b, rec[b])) return -1;
    if (!record_ok(rec[b], bins, mics, beams, block(ctx, BLID_MARDNS_NLP0 + b))) return -1;
    if (rec[b].has_ref() && (rec[b].flags & kMardnsRefSharesChoice)) any_shared_choice = true;
    max_subsets = std::max({max_subsets, rec[b].beam_subsets(), rec[b].ref_subsets()});
  }

  // Allocation; in the sizing pass every pointer stays null.
  const int32_t spectrum_values = 2 * (bins + 1);
  auto* shared = alloc_array<mardns_shared>(ctx, 1);
  auto* steered = alloc_array<int16_t*>(ctx, mics);
  auto* tables = alloc_array<int16_t>(ctx, 2 * bins * std::max(steer_count, 1));
  for (int k = 0; k < mics; ++k) ctx->steered_a[k] = alloc_array<int16_t>(ctx, spectrum_values);
  for (int i = 0; i < 2; ++i) ctx->beam_scratch[i] = alloc_array<int16_t>(ctx, spectrum_values);
  ctx->beam_scratch[2] = alloc_array<int16_t>(ctx, 2 * (max_subsets + 1));
  int16_t* choice = any_shared_choice ? alloc_array<int16_t>(ctx, bins) : nullptr;
  for (int b = 0; b < beams; ++b) {
    auto* st = alloc_array<qemoug_mardns_state>(ctx, 1);
    ctx->mardns[b] = st;
    if (alloc_failed(ctx, st)) return -1;
    if (rec[b].flags & kMardnsSuppressors) {
      int16_t* g = alloc_array<int16_t>(ctx, bins);
      if (alloc_failed(ctx, g)) return -1;
      if (st != nullptr) st->nlp_gain_q15 = g;
    }
    if (rec[b].pass_through()) continue;
    for (int part = 0; part < (rec[b].has_ref() ? 2 : 1); ++part) {
      const int count = part == 0 ? rec[b].beam_subsets() : rec[b].ref_subsets();
      auto* subs = alloc_array<mardns_subset>(ctx, count);
      if (alloc_failed(ctx, subs)) return -1;
      if (st != nullptr) (part == 0 ? st->beam : st->ref).subsets = subs;
    }
  }
  if (sizing_pass(ctx)) return 0;
  if (shared == nullptr || steered == nullptr || tables == nullptr || ctx->beam_scratch[0] == nullptr ||
      ctx->beam_scratch[1] == nullptr || ctx->beam_scratch[2] == nullptr ||
      (any_shared_choice && choice == nullptr)) {
    return -1;
  }
  for (int k = 0; k < mics; ++k) {
    if (ctx->steered_a[k] == nullptr) return -1;
    steered[k] = ctx->steered_a[k];
  }
  ctx->steering = tables;
  for (int t = 0; t < steer_count; ++t) {
    build_steer_table(steer_blk.at(1 + 2 * t), steer_blk.at(2 + 2 * t), bins, tables + 2 * t * bins);
  }
  *shared = {static_cast<int16_t>(bins), static_cast<int16_t>(mics), static_cast<int16_t>(beams),
             steered, ctx->beam_scratch[2], choice, nullptr};

  BlockReader idx(idx_blk, 1), masks(masks_blk, 1), limits(limits_blk, 1);
  for (int b = 0; b < beams; ++b) {
    const BeamRecord& r = rec[b];
    qemoug_mardns_state& st = *ctx->mardns[b];
    st.shared = shared;
    st.flags = r.flags;
    st.low_link = static_cast<int8_t>(r.links & 0xFF);
    st.high_link = static_cast<int8_t>((r.links >> 8) & 0xFF);
    st.lo = r.lo;
    st.hi = r.hi;
    if (r.pass_through()) {
      st.pass_mic = r.mask;
    } else {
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
        if (!read_steering(masks_of[part], used[part], p, steer_count, tables, bins, idx)) return -1;
      }
      for (int part = 0; part < 2; ++part) {
        if (!read_subsets(counts[part], used[part], mics, *parts[part], masks, limits)) return -1;
      }
    }
    if (r.flags & kMardnsSuppressors) {
      const BlockRef& w = block(ctx, BLID_MARDNS_NLP0 + b);
      st.nlp_threshold_q15 = w.at(1);
      st.lf_floor_q15 = static_cast<int16_t>(std::min<int32_t>((int32_t{w.at(3)} * w.at(3)) >> 15, 32767));
      st.lf_low_band_end = std::max(bin_of_hz(w.at(7)), st.lo);
      st.lf_ref_band_start = std::max(bin_of_hz(w.at(8)), st.lf_low_band_end);
      st.lf_ref_band_end = std::min(bin_of_hz(w.at(9)), st.hi);
      if (st.lf_ref_band_start > bins) return -1;  // the return ramp would leave the spectrum
      std::fill(st.nlp_gain_q15 + 1, st.nlp_gain_q15 + bins, int16_t{32767});
    }
  }
  // High-link ramps: d bins below hi (4 for narrow beams), never over the
  // low link's cross-fade.
  for (int b = 0; b < beams; ++b) {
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
  return 0;
}
