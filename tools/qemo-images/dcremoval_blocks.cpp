// Blocks 23 and 24: DC removal of the microphones and of the references.
#include "block_writers.h"

namespace qemo_images {

void write_dcremoval_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const Tuning& t = a.tuning;
  blocks.push_back({qemo::BLID_DCREMOVAL_TX, {t.dc_mic_mode, t.dc_mic_cutoff_hz}});
  blocks.push_back({qemo::BLID_DCREMOVAL_RX, {t.dc_ref_mode, t.dc_ref_cutoff_hz}});
}

}  // namespace qemo_images
