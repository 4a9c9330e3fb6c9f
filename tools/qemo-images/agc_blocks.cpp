// Blocks 76 + i: the output gain control of every beam's output, all alike
// (words in agc_block.h).
#include "agc_block.h"
#include "block_fields.h"
#include "block_writers.h"

namespace qemo_images {

namespace {

// Binds each AgcTuning member to its engine word. agc_words fills a zeroed vector of kBlockWords
// from this table, and agc_tuning_of reads the same words back, so the two are inverse for every
// listed member.
constexpr BlockField<AgcTuning> kAgcFields[] = {
    {qemo::agc::kMode, &AgcTuning::mode},
    {qemo::agc::kTarget256, &AgcTuning::target_256},
    {qemo::agc::kExpanderKnee, &AgcTuning::expander_knee},
    {qemo::agc::kExpanderFloor, &AgcTuning::expander_floor},
    {qemo::agc::kMinGain256, &AgcTuning::min_gain_256},
    {qemo::agc::kMaxBoost256, &AgcTuning::max_boost_256},
    {qemo::agc::kBoostLow, &AgcTuning::boost_low},
    {qemo::agc::kBoostHigh, &AgcTuning::boost_high},
    {qemo::agc::kBoostPeakGate, &AgcTuning::boost_peak_gate},
    {qemo::agc::kBoostVadGateQ15, &AgcTuning::boost_vad_gate_q15},
    {qemo::agc::kAttackMs, &AgcTuning::attack_ms},
    {qemo::agc::kReleaseMs, &AgcTuning::release_ms},
    {qemo::agc::kCeiling256, &AgcTuning::ceiling_256},
};

}  // namespace

std::vector<int16_t> agc_words(const AgcTuning& t) { return words_of(t, kAgcFields, qemo::agc::kBlockWords); }

AgcTuning agc_tuning_of(const int16_t* w) { return tuning_of(w, kAgcFields); }

void write_agc_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  // Computed once, because a single AgcTuning serves every beam and each block gets an identical
  // copy.
  const std::vector<int16_t> w = agc_words(a.tuning.agc);
  // Writes one id per entry of beam_azimuth_deg, including the extra kNoAzimuth beam. For example,
  // seven beams give BLID_AGC0 to BLID_AGC0 + 6.
  for (size_t i = 0; i < a.beam_azimuth_deg.size(); ++i) blocks.push_back({static_cast<int16_t>(qemo::BLID_AGC0 + i), w});
}

}  // namespace qemo_images
