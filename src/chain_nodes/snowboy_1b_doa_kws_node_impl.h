#ifndef CANTORIX_SRC_CHAIN_NODES_SNOWBOY_1B_DOA_KWS_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_SNOWBOY_1B_DOA_KWS_NODE_IMPL_H

#include <cantorix/snowboy_1b_doa_kws_node.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/keyword_node.h"
#include "chain_nodes/snowboy_detector.h"

namespace cantorix {

// The single-beam Snowboy node: the shared cycle plus two detectors, the
// beam's and the reference's, and the node's acceptance rule.
class Snowboy1bDoaKwsNodeImpl : public KeywordNode<Snowboy1bDoaKwsNode> {
 public:
  // Accepted detections and reference firings count within this window.
  static constexpr std::int64_t kHoldOffNs = 800000000;

  Snowboy1bDoaKwsNodeImpl(const std::string& resource, const std::string& model, const std::string& sensitivity,
                          int n_blocks, bool enable_agc, bool interleaved, NanosecondClock clock);
  ~Snowboy1bDoaKwsNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;

  void SetAutoDoaUpdate(bool on) override { auto_doa_update.store(on); }

 private:
  // The rule of one cycle while the chain waits for the wake word.
  void _Detect(int direction);
  void _LogScores();
  bool _ReferenceFiredRecently(std::int64_t now) const;

  std::unique_ptr<SnowboyDetector> mic_detector;
  std::unique_ptr<SnowboyDetector> ref_detector;
  std::atomic<bool> auto_doa_update{false};

  // Worker thread only.
  std::vector<short> mic_samples;  // channel 0 of the cycle (gain-controlled when on)
  std::vector<short> ref_samples;  // channel 1 of the cycle, never gain-controlled
  std::int64_t accepted_at_ns = 0;  // last accepted detection
  bool ref_has_fired = false;
  std::int64_t ref_fired_at_ns = 0;  // last firing of the reference detector
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_SNOWBOY_1B_DOA_KWS_NODE_IMPL_H
