/*
 * Registers the block writers in the order their blocks appear in an image, and derives the frame
 * hop from the sample rate.
 */
#include "block_writers.h"

namespace qemo_images {

const std::vector<BlockWriter>& block_writers() {
  static const std::vector<BlockWriter> writers = {
      {"system", write_system_block},
      {"array", write_array_block},
      {"dcremoval", write_dcremoval_blocks},
      {"eq", write_eq_blocks},
      {"beamformer", write_beamformer_blocks},
      {"adm", write_adm_blocks},
      {"levels", write_level_block},
      {"mux", write_mux_block},
      {"agc", write_agc_blocks},
      {"ns2", write_ns2_blocks},
      {"af", write_af_block},
  };
  return writers;
}

// Gives an 8 ms hop, e.g. 16000 / 125 = 128 samples. Integer division truncates rates that are not
// multiples of 125.
int16_t hop_for_rate(int16_t rate_hz) { return static_cast<int16_t>(rate_hz / 125); }

}  // namespace qemo_images
