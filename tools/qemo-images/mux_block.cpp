// Block 59: the beam multiplexer (words in beam_selection.h).
#include "beam_selection.h"
#include "block_fields.h"
#include "block_writers.h"

namespace qemo_images {

namespace {

// Word index to MuxTuning member; mux_words and mux_tuning_of share it, so writing and reading use
// one layout.
constexpr BlockField<MuxTuning> kMuxFields[] = {
    {qemo::kMuxCrossfadeMs, &MuxTuning::crossfade_ms},
    {qemo::kMuxLookbackMs, &MuxTuning::lookback_ms},
    {qemo::kMuxThresholdCdb, &MuxTuning::threshold_cdb},
    {qemo::kMuxInitialBeam, &MuxTuning::initial_beam},
    {qemo::kMuxHoldMs, &MuxTuning::hold_ms},
};

}  // namespace

std::vector<int16_t> mux_words(const MuxTuning& t) { return words_of(t, kMuxFields, qemo::kMuxBlockWords); }

// The caller checks for kMuxBlockWords words first, as decode_beam_tunings does.
MuxTuning mux_tuning_of(const int16_t* w) { return tuning_of(w, kMuxFields); }

void write_mux_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  blocks.push_back({qemo::BLID_MUX, mux_words(a.tuning.mux)});
}

}  // namespace qemo_images
