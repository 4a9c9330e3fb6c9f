// Blocks 26 + i: the post-processor of every beam that has a reference beam.
//
// Word 2 is twice the distance between the beam's and the reference's phase
// centres along their own axis (the engine takes half its spacing as the
// travel distance of the pair); word 5 is the angle between the look
// direction and that axis: 0 degrees where the reference lies straight
// behind (the circular arrays, a linear array's endfire beams), the beam's
// angle from the array's axis for a linear array's oblique beams, whose
// reference lies along the array. The talker's phase across the pair, which
// the direction tables and the steering phasor expect, is then the pair's
// travel time times the cosine of word 5.
// The other words come from AdmTuning:
// - mode 0: cancel and output the result (every image ships mode 2 so far,
//   AdmTuning::mode says why).
// - oblique beams' mode 2: they pass the beam. With the weights' starting
//   point (the reference itself) the pair is a dipole along the array's
//   axis, loudest toward endfire, so a talker between two oblique beams
//   reaches the one nearer endfire as loud or louder (measured on
//   linear_6mic_8beam, talker at 30 degrees: the 60-degree beam's output 2 dB
//   above the facing beam's after the gain control). Steered by word 5 they
//   do cancel an interferer (reduction and talker loss per beam in
//   tests/qemo-beams/post_processor_baseline.txt): a board whose talkers stay near one
//   beam may switch them to 0.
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
//   it the loss is what tests/qemo-beams/post_processor_baseline.txt records
//   (free field and small room) and the interferer reduction unchanged. The
//   fixed table of kind 11 lifted too little to matter (0.05 dB). The
//   agreement window (adm_init.cpp) keeps a neighbouring beam's talker from
//   being restored, so the beam facing the talker stays the loudest.
// - gain-limit depth 96: off; at 0 dB it halved the SIR gain with both
//   sources at once and still left a talker-direction case undecided.
// - level floor flat at -80 dB: bins at the noise floor of the board
//   neither move their counters nor the weights.
// - post stage 1: none; the cancellation already takes the interferer down
//   (tests/qemo-beams/post_processor_baseline.txt), and a stage that swaps
//   quiet bins for the fixed combination would undo part of it.
#include <cmath>

#include "block_writers.h"
#include "adm.h"
#include "block_fields.h"
#include "param_image.h"
#include "reference_beam.h"

namespace qemo_images {

namespace {

// The words every block carries alike; the mode, the spacing and the
// steering angle are the beam's own, words 4, 12 and 13 are not read.
constexpr BlockField<AdmTuning> kAdmFields[] = {
    {qemo::adm::kFlags, &AdmTuning::flags},
    {qemo::adm::kInputGainDb, &AdmTuning::input_gain_db},
    {qemo::adm::kBandEdgeHz, &AdmTuning::band_edge_hz},
    {qemo::adm::kStepMain, &AdmTuning::step_main_q15},
    {qemo::adm::kStepAlt, &AdmTuning::step_alt_q15},
    {qemo::adm::kUpperHz, &AdmTuning::upper_hz},
    {qemo::adm::kKind, &AdmTuning::kind},
    {qemo::adm::kPostShaping, &AdmTuning::shaping_q15},
    {qemo::adm::kLimitDepthDb, &AdmTuning::limit_depth_db},
    {qemo::adm::kFloorF1Hz, &AdmTuning::floor_f1_hz},
    {qemo::adm::kFloorF2Hz, &AdmTuning::floor_f2_hz},
    {qemo::adm::kFloorL1Db, &AdmTuning::floor_l1_db},
    {qemo::adm::kFloorL2Db, &AdmTuning::floor_l2_db},
    {qemo::adm::kFloorMinDb, &AdmTuning::floor_min_db},
    {qemo::adm::kStageKind, &AdmTuning::stage_kind},
    {qemo::adm::kStageHz, &AdmTuning::stage_hz},
    {qemo::adm::kStageUpperDb, &AdmTuning::stage_upper_db},
    {qemo::adm::kStageLowerDb, &AdmTuning::stage_lower_db},
    {qemo::adm::kStageHangMs, &AdmTuning::stage_hang_ms},
    {qemo::adm::kStageFloorMs, &AdmTuning::stage_floor_ms},
};

}  // namespace

void write_adm_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  if (a.tuning.unprocessed_beam_pairs) return;
  const AdmTuning& t = a.tuning.adm;
  for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
    const ReferenceBeam ref = reference_beam(a, b);
    if (ref.mask == 0) continue;
    const int16_t spacing_mm = static_cast<int16_t>(std::lround(2.0 * ref.axis_um / 1000.0));
    const int16_t steer_deg = static_cast<int16_t>(std::lround(ref.steer_deg));
    const int16_t mode = steer_deg == 0 ? t.mode : t.oblique_mode;
    std::vector<int16_t> w = words_of(t, kAdmFields, qemo::adm::kBlockWords);
    w[qemo::adm::kMode] = mode;
    w[qemo::adm::kSpacingMm] = spacing_mm;
    w[qemo::adm::kSteerDeg] = steer_deg;
    blocks.push_back({static_cast<int16_t>(qemo::BLID_ADM0 + b), w});
  }
}

bool decode_adm_tuning(const qemo::BlockTable& table, const ArrayDescription& a, AdmTuning& t) {
  // Every block carries the same words but the mode: the first block gives
  // them, the first beam on its pair's axis the mode, the first oblique beam
  // the oblique mode (each kind of beam absent: the description's stands).
  bool first = true, axial = false, oblique = false;
  for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
    const qemo::BlockRef& blk = table.block[qemo::BLID_ADM0 + b];
    if (!blk.present()) continue;
    if (!blk.has(qemo::adm::kBlockWords)) return false;
    if (first) {
      const int16_t mode = t.mode, oblique_mode = t.oblique_mode;
      t = tuning_of(blk.words, kAdmFields);
      t.mode = mode;
      t.oblique_mode = oblique_mode;
      first = false;
    }
    const bool axial_beam = blk.at(qemo::adm::kSteerDeg) == 0;
    if (axial_beam && !axial) {
      t.mode = blk.at(qemo::adm::kMode);
      axial = true;
    } else if (!axial_beam && !oblique) {
      t.oblique_mode = blk.at(qemo::adm::kMode);
      oblique = true;
    }
  }
  return true;
}

}  // namespace qemo_images
