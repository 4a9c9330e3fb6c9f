// Input of the multi-beam and manual-beam Snowboy benchmarks: 9-channel
// blocks in the beamforming node's multi-beam format cut from the corpus
// stream (real speech, the wake phrase among it): beam j and the reference
// each carry the stream from their own offset, so every detector hears
// speech; every beam's level above background is 100.
#ifndef CANTORIX_BENCH_KWS_BEAMS_INPUT_H
#define CANTORIX_BENCH_KWS_BEAMS_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/beamforming_format_head.h"

namespace kws_bench {

inline std::vector<std::string> MultiBeamBlocks(const std::vector<std::int16_t>& stream) {
  constexpr int kFrames = cantorix_test::kBeamformingBlockFrames;
  const std::vector<std::int16_t> score = cantorix_test::ScoreChannel(0, std::vector<int>(7, 100));
  std::vector<std::string> blocks;
  const std::size_t count = stream.size() / kFrames;
  for (std::size_t b = 0; b < count; ++b) {
    std::vector<std::vector<std::int16_t>> channels;
    for (int c = 0; c < 8; ++c) {
      std::vector<std::int16_t> ch(kFrames);
      for (int i = 0; i < kFrames; ++i) ch[i] = stream[(b * kFrames + i + static_cast<std::size_t>(c) * 4000) % stream.size()];
      channels.push_back(ch);
    }
    channels.push_back(score);
    blocks.push_back(cantorix_test::PlanarBlock(channels));
  }
  return blocks;
}

}  // namespace kws_bench

#endif  // CANTORIX_BENCH_KWS_BEAMS_INPUT_H
