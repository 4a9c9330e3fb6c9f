// Blocks 23 and 24: DC removal of the microphones and of the references
// (words in dcremoval.h).
#include "block_writers.h"
#include "dcremoval.h"

namespace qemo_images {

namespace {

ImageBlock dc_block(int16_t id, int16_t mode, int16_t cutoff_hz) {
  std::vector<int16_t> w(qemo::kDcBlockWords, 0);
  w[qemo::kDcModeWord] = mode;
  w[qemo::kDcCutoffHz] = cutoff_hz;
  return {id, w};
}

}  // namespace

void write_dcremoval_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const Tuning& t = a.tuning;
  blocks.push_back(dc_block(qemo::BLID_DCREMOVAL_TX, t.dc_mic_mode, t.dc_mic_cutoff_hz));
  blocks.push_back(dc_block(qemo::BLID_DCREMOVAL_RX, t.dc_ref_mode, t.dc_ref_cutoff_hz));
}

}  // namespace qemo_images
