// Blocks 26 + i: the post-processor of every beam that has a reference beam.
//
// Word 2 is twice the pair distance D (the engine takes half its spacing as
// the travel distance between the two phase centres); word 5 is 0 degrees
// because the talker lies on the pair's axis, in front of the beam's phase
// centre. The other words come from AdmTuning:
// - mode 0: cancel and output the result, on the beams whose reference lies
//   straight behind them; a linear array's oblique beams output the beam
//   (mode 2), see below.
// - flags 0: the main slow set every frame, no weight cache (the cost is
//   small next to the beamformer) and no top fade (J lies below the band's
//   upper edge, where the fixed combination takes over anyway).
// - input gain 0 dB: the beam is at full scale already.
// - band edge 1000 Hz: below it the steps follow the frame-wide decision,
//   where single bins are least reliable about direction; the class count
//   above it (1000 to 1500 Hz) is where speech carries most evidence.
// - main step 1638 (0.05): interference bins adapt with about 0.04 per frame,
//   a time constant near 0.2 s; the weights settle well within 3 s of
//   interference and stay steady on speech pauses. Alternative step: half.
// - upper edge 0: the whole band up to J is adapted.
// - kind 13, shaping 0: the post-gain starts at unity and, where the
//   adaptation sees the talker's direction, follows what the cancellation
//   took from the beam. Without it the weights learnt on an interferer from
//   behind take 3 to 4 dB of the talker (a first-order difference loses its
//   low frequencies, and sidelobes of the beam flip the sign near J); with
//   it the loss is under 0.5 dB and the interferer reduction unchanged. The
//   fixed table of kind 11 lifted too little to matter (0.05 dB). The
//   agreement window (adm_init.cpp) keeps a neighbouring beam's talker from
//   being restored, so the beam facing the talker stays the loudest.
// - gain-limit depth 96: off; at 0 dB it halved the SIR gain with both
//   sources at once and still left a talker-direction case undecided.
// - level floor flat at -80 dB: bins at the noise floor of the board
//   neither move their counters nor the weights.
// - post stage 1: none; the cancellation already reaches 7 to 30 dB on the
//   interferer tests, and a stage that swaps quiet bins for the fixed
//   combination would undo part of it.
#include <cmath>

#include "block_writers.h"
#include "param_image.h"
#include "reference_beam.h"

namespace qemo_images {

void write_adm_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  if (a.tuning.unprocessed_beam_pairs) return;
  const AdmTuning& t = a.tuning.adm;
  for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
    const ReferenceBeam ref = reference_beam(a, b);
    if (ref.mask == 0) continue;
    const int16_t spacing_mm = static_cast<int16_t>(std::lround(2.0 * ref.distance_um / 1000.0));
    // Off the pair's axis (a linear array's oblique beams: the reference
    // lies along the array, not behind the look direction) a source nearer
    // endfire than the talker shows a larger phase than the talker and the
    // difference of the pair lifts it above the beam: those beams pass the
    // beam untouched.
    const int16_t mode = on_pair_axis(ref) ? t.mode : static_cast<int16_t>(2);
    blocks.push_back({static_cast<int16_t>(kBlockAdm0 + b),
                      {t.flags, mode, spacing_mm, t.input_gain_db, 0, 0, t.band_edge_hz, t.step_main_q15,
                       t.step_alt_q15, t.upper_hz, t.kind, t.shaping_q15, 0, 0, t.limit_depth_db, t.floor_f1_hz,
                       t.floor_f2_hz, t.floor_l1_db, t.floor_l2_db, t.floor_min_db, t.stage_kind, t.stage_hz,
                       t.stage_upper_db, t.stage_lower_db, t.stage_hang_ms, t.stage_floor_ms}});
  }
}

bool decode_adm_tuning(const qemo::BlockTable& table, const ArrayDescription& a, AdmTuning& t) {
  // The first beam on its pair's axis carries the tuning as described (the
  // others output the beam whatever the mode); without one, the first block
  // but the described mode.
  size_t first = a.beam_azimuth_deg.size();
  for (size_t b = 0; b < a.beam_azimuth_deg.size() && first == a.beam_azimuth_deg.size(); ++b) {
    if (on_pair_axis(reference_beam(a, b))) first = b;
  }
  for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
    const qemo::BlockRef& blk = table.block[kBlockAdm0 + b];
    if (!blk.present()) continue;
    if (!blk.has(26)) return false;
    if (first < a.beam_azimuth_deg.size() && b != first) continue;
    const int16_t mode = first < a.beam_azimuth_deg.size() ? blk.at(1) : t.mode;
    t = {blk.at(0),  mode,  blk.at(3),  blk.at(6),  blk.at(7),  blk.at(8),  blk.at(9),
         blk.at(10), blk.at(11), blk.at(14), blk.at(15), blk.at(16), blk.at(17), blk.at(18),
         blk.at(19), blk.at(20), blk.at(21), blk.at(22), blk.at(23), blk.at(24), blk.at(25)};
    return true;
  }
  return true;  // no post-processor: the description's defaults stand
}

}  // namespace qemo_images
