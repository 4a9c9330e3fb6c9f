// Block 58: the beam level estimator. Words: band low and high edge (Hz),
// history (ms), level window (ms), weights of the two band edges (Q15),
// background rise and fall per frame (cdB), background window (ms).
#include "block_writers.h"

namespace qemo_images {

void write_level_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const LevelTuning& t = a.tuning.levels;
  blocks.push_back({qemo::BLID_BLI,
                    {t.band_lo_hz, t.band_hi_hz, t.history_ms, t.level_window_ms, t.weight_lo_q15, t.weight_hi_q15,
                     t.rise_cdb, t.fall_cdb, t.background_window_ms}});
}

}  // namespace qemo_images
