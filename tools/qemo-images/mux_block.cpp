// Block 59: the beam multiplexer. Words: cross-fade (ms), look-back (ms),
// switching threshold (cdB), initial beam, hold time (ms).
#include "block_writers.h"

namespace qemo_images {

void write_mux_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const MuxTuning& t = a.tuning.mux;
  blocks.push_back({qemo::BLID_MUX, {t.crossfade_ms, t.lookback_ms, t.threshold_cdb, t.initial_beam, t.hold_ms}});
}

}  // namespace qemo_images
