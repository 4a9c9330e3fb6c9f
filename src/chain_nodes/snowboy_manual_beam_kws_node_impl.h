#ifndef CANTORIX_SRC_CHAIN_NODES_SNOWBOY_MANUAL_BEAM_KWS_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_SNOWBOY_MANUAL_BEAM_KWS_NODE_IMPL_H

#include <cantorix/snowboy_manual_beam_kws_node.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/keyword_node.h"
#include "chain_nodes/snowboy_detector.h"

namespace cantorix {

// The manual-beam Snowboy node: the shared cycle, the selected beam, two
// detectors (the beam's and the reference's) and the confirmation window.
class SnowboyManKwsNodeImpl : public KeywordNode<SnowboyManKwsNode> {
 public:
  SnowboyManKwsNodeImpl(const std::string& resource, const std::string& model, const std::string& sensitivity,
                        int n_blocks, bool enable_agc, bool enable_kws, bool interleaved, NanosecondClock clock);
  ~SnowboyManKwsNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;

  // The selected beam's bearing, not the cycle's recorded direction.
  int GetDirection() override { return beams.Bearing(); }
  bool SetBeamNum(int beam) override { return beams.SetBeamNum(beam); }

 private:
  // Runs both detectors; true when the beam detector fired.
  bool _Detect(int beam);
  void _Confirm();

  BeamSelection beams;
  const bool detection_on;
  std::unique_ptr<SnowboyDetector> beam_detector;
  std::unique_ptr<SnowboyDetector> ref_detector;

  // Worker thread only.
  std::vector<short> beam_samples;  // the selected beam of the cycle (gain-controlled when on)
  std::vector<short> ref_samples;   // the reference of the cycle, never gain-controlled
  bool collecting = false;          // a confirmation window is open
  int window_count = 0;             // quiet cycles since the last beam detection
  bool reference_fired = false;
  std::int64_t reference_fired_ns = 0;  // the reference detector's last firing
  int last_index = 0;                   // the beam detector's last positive result in the window
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_SNOWBOY_MANUAL_BEAM_KWS_NODE_IMPL_H
