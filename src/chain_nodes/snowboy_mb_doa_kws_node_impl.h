#ifndef CANTORIX_SRC_CHAIN_NODES_SNOWBOY_MB_DOA_KWS_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_SNOWBOY_MB_DOA_KWS_NODE_IMPL_H

#include <cantorix/snowboy_mb_doa_kws_node.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/beam_decision.h"
#include "chain_nodes/keyword_node.h"
#include "chain_nodes/mic_array_info.h"
#include "chain_nodes/snowboy_detector.h"

namespace cantorix {

// The multi-beam Snowboy node: the shared cycle, seven detectors (beams 0..5
// and the reference), the trigger window and the beam decision.
class SnowboyMbDoaKwsNodeImpl : public KeywordNode<SnowboyMbDoaKwsNode> {
 public:
  static constexpr int kInputChannels = 9;      // beams 0..6, reference, score
  static constexpr int kBufferedChannels = 8;   // beams 0..6 and the reference
  static constexpr int kReferenceChannel = 7;
  static constexpr int kDetectors = 7;          // beams 0..5, then the reference
  static constexpr int kReferenceDetector = 6;

  SnowboyMbDoaKwsNodeImpl(const std::string& resource, const std::string& model, const std::string& sensitivity,
                          int n_blocks, bool enable_agc, bool interleaved, NanosecondClock clock);
  ~SnowboyMbDoaKwsNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;

 private:
  // Runs the seven detectors; returns the beam triggers of this cycle.
  int _Scan();
  void _Decide();
  short* _Samples(int channel) { return samples.data() + static_cast<std::size_t>(channel) * cycle.cycle_frames(); }
  short* _Controlled(int channel) {
    return controlled.data() + static_cast<std::size_t>(channel) * cycle.cycle_frames();
  }

  std::array<std::unique_ptr<SnowboyDetector>, kDetectors> detectors;
  MicArrayInfo array_info{};  // of the input's array, filled at start

  // Worker thread only.
  std::vector<short> samples;     // channels 0..7 of the cycle, channel after channel
  std::vector<short> controlled;  // the same after gain control (a copy when it is off)
  bool collecting = false;        // a trigger window is open
  int window_count = 0;           // quiet cycles since the last beam trigger
  bool reference_fired = false;
  std::int64_t reference_fired_ns = 0;  // the reference detector's last firing
  BeamTriggerList triggers;
  std::array<int, kDetectors> results{};  // last positive result per detector in the window
  int output_beam = kWholeArrayBeam;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_SNOWBOY_MB_DOA_KWS_NODE_IMPL_H
