// Blocks 60 + i: the equaliser of output i, one per beam, all with the
// description's curve. Words: length, 0 (build the curve), then points.
#include "block_writers.h"

namespace qemo_images {

void write_eq_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  if (a.tuning.eq.empty()) return;
  std::vector<int16_t> w = {0, 0};
  for (const EqPoint& p : a.tuning.eq) {
    w.push_back(static_cast<int16_t>(p.freq_quarter_hz));
    w.push_back(p.gain_q11);
  }
  w[0] = static_cast<int16_t>(w.size());
  for (size_t i = 0; i < a.beam_azimuth_deg.size(); ++i) {
    blocks.push_back({static_cast<int16_t>(qemo::BLID_EQ0 + i), w});
  }
}

}  // namespace qemo_images
