// Blocks 42 + i: the noise suppressor of every beam's output, all alike (the
// whole-array beam too: every output the multiplexer fades between carries
// the same delay).
#include "block_fields.h"
#include "block_writers.h"
#include "ns2_block.h"

namespace qemo_images {

namespace {

// Words 26 and 27 are not read and stay 0.
constexpr BlockField<Ns2Tuning> kNs2Fields[] = {
    {qemo::ns2::kMode, &Ns2Tuning::mode},
    {qemo::ns2::kLowEdgeHz, &Ns2Tuning::low_edge_hz},
    {qemo::ns2::kSplitEdgeHz, &Ns2Tuning::split_edge_hz},
    {qemo::ns2::kLookAhead, &Ns2Tuning::look_ahead},
    {qemo::ns2::kUpperEdgeHz, &Ns2Tuning::upper_edge_hz},
    {qemo::ns2::kFloor1Db, &Ns2Tuning::floor1_db},
    {qemo::ns2::kNoSpeechDb, &Ns2Tuning::no_speech_db},
    {qemo::ns2::kLowFreqDb, &Ns2Tuning::low_freq_db},
    {qemo::ns2::kFloorDb, &Ns2Tuning::floor_db},
    {qemo::ns2::kCoupledDb, &Ns2Tuning::coupled_db},
    {qemo::ns2::kKnee1Db, &Ns2Tuning::knee1_db},
    {qemo::ns2::kSlope1Q15, &Ns2Tuning::slope1_q15},
    {qemo::ns2::kKnee2Db, &Ns2Tuning::knee2_db},
    {qemo::ns2::kSlope2Q15, &Ns2Tuning::slope2_q15},
    {qemo::ns2::kNoiseFloorDb, &Ns2Tuning::noise_floor_db},
    {qemo::ns2::kSpreadDb, &Ns2Tuning::spread_db},
    {qemo::ns2::kWindowMs, &Ns2Tuning::window_ms},
    {qemo::ns2::kShortWindowMs, &Ns2Tuning::short_window_ms},
    {qemo::ns2::kLongWindowMs, &Ns2Tuning::long_window_ms},
    {qemo::ns2::kSensStart, &Ns2Tuning::sens_start},
    {qemo::ns2::kSensEnd, &Ns2Tuning::sens_end},
    {qemo::ns2::kSmoothingQ15, &Ns2Tuning::smoothing_q15},
    {qemo::ns2::kTransient, &Ns2Tuning::transient},
    {qemo::ns2::kTransientWeight, &Ns2Tuning::transient_weight},
    {qemo::ns2::kTransientDb, &Ns2Tuning::transient_db},
    {qemo::ns2::kTransientLevelDb, &Ns2Tuning::transient_level_db},
    {qemo::ns2::kComfortThresholdQ15, &Ns2Tuning::comfort_threshold_q15},
    {qemo::ns2::kComfort, &Ns2Tuning::comfort},
    {qemo::ns2::kToneDb, &Ns2Tuning::tone_db},
};

}  // namespace

// The same table drives both directions, so any word index listed here is written and later read
// back at the same position.
std::vector<int16_t> ns2_words(const Ns2Tuning& t) { return words_of(t, kNs2Fields, qemo::ns2::kBlockWords); }

// w must hold ns2::kBlockWords words, which decode_beam_tunings checks. The result is built from
// the table's fields alone.
Ns2Tuning ns2_tuning_of(const int16_t* w) { return tuning_of(w, kNs2Fields); }

void write_ns2_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  // With the suppressor off, no block 42 + i is written, and decoding treats the missing block as
  // allowed.
  if (!a.tuning.ns2.enabled) return;
  // Built once and then copied into each beam's block, since all of them are alike.
  const std::vector<int16_t> w = ns2_words(a.tuning.ns2);
  // One block per beam in beam order, whole-array beams included; decoding reads only the first.
  for (size_t i = 0; i < a.beam_azimuth_deg.size(); ++i) blocks.push_back({static_cast<int16_t>(qemo::BLID_NS2_0 + i), w});
}

}  // namespace qemo_images
