// A head node that claims the beamforming node's output format (node type
// QEMO_AEC_BEAMFORMING_NODE, planar 8 ms blocks at 16000 Hz, the beams, then
// the reference, then the score channel), fed by the test: keyword-node
// tests run below it without the DSP engine. Blocks are built from the
// channels' signals and a crafted score channel.
#ifndef CANTORIX_TESTS_SUPPORT_BEAMFORMING_FORMAT_HEAD_H
#define CANTORIX_TESTS_SUPPORT_BEAMFORMING_FORMAT_HEAD_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/chain/test_nodes.h"

namespace cantorix_test {

constexpr int kBeamformingBlockFrames = 128;  // 8 ms at 16000 Hz

// The beamforming node's MicType values.
enum TestMicType { kCircular6Mic7Beam = 0, kLinear6Mic8Beam = 1, kLinear4Mic1Beam = 2, kCircular4Mic9Beam = 3 };

inline cantorix::StreamFormat BeamformingOutputFormat(int channels, int mic_type = kCircular6Mic7Beam) {
  cantorix::StreamFormat f{};
  f.node_type = cantorix::QEMO_AEC_BEAMFORMING_NODE;
  f.extra = mic_type;
  f.block_ms = 8;
  f.sample_rate = 16000;
  f.channels = channels;
  f.interleaved = false;
  return f;
}

// The score channel of one block: [direction, B beam levels, reported beam,
// muxed beam, 0...].
inline std::vector<std::int16_t> ScoreChannel(int direction, const std::vector<int>& levels = std::vector<int>(7, 0),
                                              int beam = 0, int beam_real = 0) {
  std::vector<std::int16_t> s(kBeamformingBlockFrames, 0);
  s[0] = static_cast<std::int16_t>(direction);
  for (std::size_t k = 0; k < levels.size(); ++k) s[1 + k] = static_cast<std::int16_t>(levels[k]);
  s[1 + levels.size()] = static_cast<std::int16_t>(beam);
  s[2 + levels.size()] = static_cast<std::int16_t>(beam_real);
  return s;
}

// One planar block of the given channels (128 samples each).
inline std::string PlanarBlock(const std::vector<std::vector<std::int16_t>>& channels) {
  std::string out;
  for (const std::vector<std::int16_t>& c : channels) {
    out.append(reinterpret_cast<const char*>(c.data()), c.size() * sizeof(std::int16_t));
  }
  return out;
}

// Single-beam blocks of whole signals: beam and reference cut into 8 ms
// blocks (the shorter one padded with zeros, the total rounded up to a whole
// block), every block carrying the same score channel.
inline std::vector<std::string> SingleBeamBlocks(const std::vector<std::int16_t>& beam,
                                                 const std::vector<std::int16_t>& reference,
                                                 const std::vector<std::int16_t>& score) {
  const std::size_t frames = std::max(beam.size(), reference.size());
  const std::size_t blocks = (frames + kBeamformingBlockFrames - 1) / kBeamformingBlockFrames;
  std::vector<std::string> out;
  for (std::size_t j = 0; j < blocks; ++j) {
    std::vector<std::int16_t> b(kBeamformingBlockFrames, 0), r(kBeamformingBlockFrames, 0);
    for (int i = 0; i < kBeamformingBlockFrames; ++i) {
      const std::size_t at = j * kBeamformingBlockFrames + i;
      if (at < beam.size()) b[i] = beam[at];
      if (at < reference.size()) r[i] = reference[at];
    }
    out.push_back(PlanarBlock({b, r, score}));
  }
  return out;
}

// The head: serves what the test pushed, in the beamforming node's format.
class BeamformingFormatHead : public FeedHeadNode {
 public:
  explicit BeamformingFormatHead(int channels, int mic_type = kCircular6Mic7Beam) : FeedHeadNode("beamforming") {
    Configure(8, 16000, channels, false);
    OutputFormat() = BeamformingOutputFormat(channels, mic_type);
  }
  void PushAll(const std::vector<std::string>& blocks) {
    for (const std::string& b : blocks) Push(b);
  }
};

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_BEAMFORMING_FORMAT_HEAD_H
