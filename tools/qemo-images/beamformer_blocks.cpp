// Blocks 2 to 6 and 7 + i: the beamformer, derived from the array geometry.
//
// Every directional beam averages all microphones, each rotated by a
// steering table that undoes the delay of a plane wave from the beam's
// azimuth: a microphone at r hears a talker from direction u earlier by
// (r . u) / c, so its spectrum carries exp(-i 2 pi f tau) with
// tau = -(r . u) / c, and table entry j = exp(+i 2 pi (62.5 j) tau) = p^j
// with p = exp(i 2 pi 62.5 tau). Identical phasors share one table; a
// microphone at the centre needs none. The extra beam averages the
// microphones unsteered (it listens to the whole room).
//
// A directional beam with a reference beam (reference_beam.h) also averages
// the microphones behind the centre, steered the same way but relative to
// their own centroid (flag 0x10, word 3, the high byte of word 6, and one
// more index per reference microphone and one more subset).
#include <algorithm>
#include <cmath>
#include <utility>

#include "beamformer.h"
#include "block_writers.h"
#include "reference_beam.h"

namespace qemo_images {
namespace {

constexpr double kSpeedOfSoundMPerS = 343.0;
constexpr double kBinHz = 62.5;

int16_t q15(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); }

}  // namespace

std::vector<int16_t> BeamRecordWords::words() const {
  std::vector<int16_t> r(qemo::kBeamRecordWords, 0);
  r[qemo::kRecFlags] = flags;
  r[qemo::kRecLinks] = links;
  r[qemo::kRecMicMask] = mic_mask;
  r[qemo::kRecRefMicMask] = ref_mic_mask;
  r[qemo::kRecSubsets] = static_cast<int16_t>((beam_subsets & 0xFF) | (ref_subsets << 8));
  r[qemo::kRecLoBin] = lo_bin;
  r[qemo::kRecHiBin] = hi_bin;
  return r;
}

void write_beamformer_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const BeamTuning& t = a.tuning.beams;
  const int mics = static_cast<int>(a.mics.size());
  const int16_t all = static_cast<int16_t>((1 << mics) - 1);
  std::vector<int16_t> records = {0}, indexes = {0}, masks = {0}, limits = {0};
  std::vector<std::pair<int16_t, int16_t>> phasors;
  for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
    const int16_t az = a.beam_azimuth_deg[b];
    const ReferenceBeam ref = reference_beam(a, b);
    BeamRecordWords r;
    r.flags = static_cast<int16_t>((t.mode & qemo::kMardnsModeMask) |
                                   (t.suppressors && az != kNoAzimuth ? qemo::kMardnsSuppressors : 0) |
                                   (ref.mask != 0 ? qemo::kMardnsHasRefBeam : 0));
    r.mic_mask = all;
    r.ref_mic_mask = ref.mask;
    r.beam_subsets = 1;  // one subset each: the default, all their microphones
    r.ref_subsets = ref.mask != 0 ? 1 : 0;
    r.lo_bin = t.lo_bin;
    r.hi_bin = t.hi_bin;
    const std::vector<int16_t> words = r.words();
    records.insert(records.end(), words.begin(), words.end());
    // Steering index of a microphone at (x, y) relative to a phase centre.
    auto steer_index = [&](int k, double cx_um, double cy_um) -> int16_t {
      if (az == kNoAzimuth) return -1;
      const double ux = std::cos(az * M_PI / 180.0), uy = std::sin(az * M_PI / 180.0);
      const double tau_s = -((a.mics[k].x_um - cx_um) * 1e-6 * ux + (a.mics[k].y_um - cy_um) * 1e-6 * uy) /
                           kSpeedOfSoundMPerS;
      const double phase = 2.0 * M_PI * kBinHz * tau_s;
      const std::pair<int16_t, int16_t> p = {q15(std::cos(phase)), q15(std::sin(phase))};
      if (p.first == 32767 && p.second == 0) return -1;
      size_t i = 0;
      while (i < phasors.size() && phasors[i] != p) ++i;
      if (i == phasors.size()) phasors.push_back(p);
      return static_cast<int16_t>(i);
    };
    for (int k = 0; k < mics; ++k) indexes.push_back(steer_index(k, 0.0, 0.0));
    for (int k = 0; k < mics; ++k) {
      if (ref.mask & (1 << k)) indexes.push_back(steer_index(k, ref.centroid_x_um, ref.centroid_y_um));
    }
    masks.push_back(all);
    limits.push_back(t.hi_bin);
    if (ref.mask != 0) {
      masks.push_back(ref.mask);
      limits.push_back(t.hi_bin);
    }
  }
  std::vector<int16_t> steer = {static_cast<int16_t>(2 * phasors.size() + 1)};
  for (const auto& p : phasors) {
    steer.push_back(p.first);
    steer.push_back(p.second);
  }
  blocks.push_back({qemo::BLID_MARDNS_BEAMS, records});
  blocks.push_back({qemo::BLID_MARDNS_MICIDX, indexes});
  blocks.push_back({qemo::BLID_MARDNS_STEER, steer});
  blocks.push_back({qemo::BLID_MARDNS_SUBSET_B, masks});
  blocks.push_back({qemo::BLID_MARDNS_SUBSET_A, limits});
  if (!t.suppressors) return;
  for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
    if (a.beam_azimuth_deg[b] == kNoAzimuth) continue;
    std::vector<int16_t> w(qemo::kNlpBlockWords, 0);
    w[0] = qemo::kNlpBlockWords;  // not read by the engine
    w[qemo::kNlpThresholdQ15] = t.nlp_threshold_q15;
    w[qemo::kNlpLfFloor] = t.lf_floor_q15;
    w[qemo::kNlpLfLowEdgeHz] = t.lf_low_edge_hz;
    w[qemo::kNlpLfRefStartHz] = t.lf_ref_start_hz;
    w[qemo::kNlpLfRefEndHz] = t.lf_ref_end_hz;
    blocks.push_back({static_cast<int16_t>(qemo::BLID_MARDNS_NLP0 + b), w});
  }
}

}  // namespace qemo_images
