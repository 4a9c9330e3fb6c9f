// Block 58: the beam level estimator (words in beam_levels.h).
#include "beam_levels.h"
#include "block_fields.h"
#include "block_writers.h"

namespace qemo_images {

namespace {

// Pairs each word index of block 58 with a LevelTuning member. words_of writes and tuning_of reads
// through this one table, so an entry added here round-trips both ways.
constexpr BlockField<LevelTuning> kLevelFields[] = {
    {qemo::kLevelBandLoHz, &LevelTuning::band_lo_hz},
    {qemo::kLevelBandHiHz, &LevelTuning::band_hi_hz},
    {qemo::kLevelHistoryMs, &LevelTuning::history_ms},
    {qemo::kLevelWindowMs, &LevelTuning::level_window_ms},
    {qemo::kLevelWeightLoQ15, &LevelTuning::weight_lo_q15},
    {qemo::kLevelWeightHiQ15, &LevelTuning::weight_hi_q15},
    {qemo::kLevelRiseCdb, &LevelTuning::rise_cdb},
    {qemo::kLevelFallCdb, &LevelTuning::fall_cdb},
    {qemo::kLevelBackgroundMs, &LevelTuning::background_window_ms},
};

}  // namespace

std::vector<int16_t> level_words(const LevelTuning& t) { return words_of(t, kLevelFields, qemo::kLevelBlockWords); }

// w must hold kLevelBlockWords words; decode_beam_tunings checks that before calling.
LevelTuning level_tuning_of(const int16_t* w) { return tuning_of(w, kLevelFields); }

void write_level_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  blocks.push_back({qemo::BLID_BLI, level_words(a.tuning.levels)});
}

}  // namespace qemo_images
