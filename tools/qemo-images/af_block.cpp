// Block 25: the echo canceller (words in af_block.h).
#include "af_block.h"
#include "block_fields.h"
#include "block_writers.h"

namespace qemo_images {

namespace {

// Binds each engine word index to an AfTuning member. af_words and af_tuning_of both walk this one
// table, so a member added here is both written and decoded, and any word left out is written as
// 0.
constexpr BlockField<AfTuning> kAfFields[] = {
    {qemo::af::kFlags, &AfTuning::flags},
    {qemo::af::kMode, &AfTuning::mode},
    {qemo::af::kLowerHz, &AfTuning::lower_hz},
    {qemo::af::kUpperHz, &AfTuning::upper_hz},
    {qemo::af::kBandEdgeHz, &AfTuning::band_edge_hz},
    {qemo::af::kLevelThreshold, &AfTuning::level_threshold},
    {qemo::af::kUnused, &AfTuning::unused},
    {qemo::af::kStepQ15, &AfTuning::step_q15},
    {qemo::af::kStepFactorQ15, &AfTuning::step_factor_q15},
    {qemo::af::kLongMs, &AfTuning::long_ms},
    {qemo::af::kShortMs, &AfTuning::short_ms},
};

}  // namespace

std::vector<int16_t> af_words(const AfTuning& t) { return words_of(t, kAfFields, qemo::af::kBlockWords); }

// w must hold at least qemo::af::kBlockWords values. Only the words named in kAfFields are read.
AfTuning af_tuning_of(const int16_t* w) { return tuning_of(w, kAfFields); }

void write_af_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  // Writes one block per image, however many beams the array has.
  blocks.push_back({qemo::BLID_AF, af_words(a.tuning.af)});
}

}  // namespace qemo_images
