// Block 25: the echo canceller. Words: flags, mode, lower edge, upper edge
// and long/short band edge (Hz), reference level threshold, an unused word,
// step and step-factor cap (Q15), long and short filter lengths (ms).
#include "block_writers.h"

namespace qemo_images {

void write_af_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const AfTuning& t = a.tuning.af;
  blocks.push_back({kBlockAf,
                    {t.flags, t.mode, t.lower_hz, t.upper_hz, t.band_edge_hz, t.level_threshold, t.unused,
                     t.step_q15, t.step_factor_q15, t.long_ms, t.short_ms}});
}

}  // namespace qemo_images
