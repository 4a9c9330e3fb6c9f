// Block 1 (read by no engine module): the array itself, so that an image
// tells which geometry and beam directions it was built for.
// Words: 0 length, 1 format (1), 2 mic type, 3 geometry, 4 microphones,
// 5 beams, then x and y of every microphone in micrometres (32-bit, high
// word first), then every beam's azimuth in degrees.
#include "block_writers.h"

namespace qemo_images {

void write_array_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  std::vector<int16_t> w = {0, 1, static_cast<int16_t>(a.mic_type), static_cast<int16_t>(a.geometry),
                            static_cast<int16_t>(a.mics.size()), static_cast<int16_t>(a.beam_azimuth_deg.size())};
  auto put32 = [&w](int32_t v) {
    w.push_back(static_cast<int16_t>(static_cast<uint32_t>(v) >> 16));
    w.push_back(static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF));
  };
  for (const MicPosition& m : a.mics) {
    put32(m.x_um);
    put32(m.y_um);
  }
  for (int16_t az : a.beam_azimuth_deg) w.push_back(az);
  w[0] = static_cast<int16_t>(w.size());
  blocks.push_back({qemo::BLID_ARRAY, w});
}

}  // namespace qemo_images
