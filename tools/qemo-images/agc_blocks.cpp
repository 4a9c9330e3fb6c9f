// Blocks 76 + i: the output gain control of every beam's output, all alike.
#include "block_writers.h"

namespace qemo_images {

void write_agc_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const AgcTuning& t = a.tuning.agc;
  const std::vector<int16_t> w = {t.mode,        t.target_256,      t.expander_knee,   t.expander_floor,
                                  t.min_gain_256, t.max_boost_256,  t.boost_low,       t.boost_high,
                                  t.boost_peak_gate, t.boost_vad_gate_q15, t.attack_ms, t.release_ms,
                                  t.ceiling_256};
  for (size_t i = 0; i < a.beam_azimuth_deg.size(); ++i) blocks.push_back({static_cast<int16_t>(kBlockAgc0 + i), w});
}

}  // namespace qemo_images
