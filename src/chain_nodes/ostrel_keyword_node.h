#ifndef CANTORIX_SRC_CHAIN_NODES_OSTREL_KEYWORD_NODE_H
#define CANTORIX_SRC_CHAIN_NODES_OSTREL_KEYWORD_NODE_H

#include <string>
#include <utility>
#include <vector>

#include "chain_nodes/keyword_node.h"
#include "chain_nodes/ostrel_detection.h"

namespace cantorix {

// What the hotword-engine keyword nodes share on top of KeywordNode: the
// engine loaded at every start and released at every stop, the one detected
// channel of the cycle, and the rule of one cycle while the chain waits.
template <class PublicNode>
class OstrelKeywordNode : public KeywordNode<PublicNode> {
 public:
  static constexpr int kHotwordIndex = 1;  // the engine's nodes detect one wake word

  bool OnJoinThread() override {
    // The worker may still be inside a detector run.
    this->_WaitForWorkerLoopExit();
    engine.Release();
    this->cycle.LogThreadJoined();
    return true;
  }

 protected:
  // Both nodes detect on one channel in cycles of 5 blocks (40 ms), with a
  // default gain target of 6 dBFS, planar output and no voice activity.
  OstrelKeywordNode(const char* class_name, bool enable_agc, NanosecondClock clock, NodeType node_type,
                    const std::string& model_dir, float sensitivity)
      : KeywordNode<PublicNode>({.class_name = class_name,
                                 .cycle_blocks = 5,
                                 .gain_control = enable_agc,
                                 .interleaved_output = false,
                                 .gain_channels = 1,
                                 .gain_target_dbfs = 6,
                                 .voice_activity_source = false},
                                std::move(clock), node_type),
        model_dir(model_dir), sensitivity(sensitivity), engine(class_name) {}

  // The engine, for tests that check what the node holds.
  const OstrelDetection& detection() const { return engine; }

  // The cycle's start steps once the engine is loaded (or detection is
  // off); a failed cycle start releases the engine again, as no stop
  // follows a failed start.
  bool _StartCycleAfterEngine() {
    if (!this->_StartCycle()) {
      engine.Release();
      return false;
    }
    beam_samples.assign(this->cycle.cycle_frames(), 0);
    return true;
  }

  // The rule of one cycle while the chain waits, on beam_samples: a firing
  // raises the chain's trigger at once; past the hold-off since the last
  // accepted detection, `accept` records it (given the direction of the
  // cycle's last block) and the moment counts as accepted. False after a
  // run error.
  template <class Accept>
  bool _Detect(Accept accept) {
    KeywordCycle& cycle = this->cycle;
    const int direction = cycle.Score(cycle.cycle_blocks() - 1, 0);
    const OstrelDetection::Outcome outcome = engine.Run(beam_samples.data(), cycle.cycle_frames());
    if (outcome == OstrelDetection::Outcome::kError) return false;
    if (outcome == OstrelDetection::Outcome::kNothing) return true;
    cycle.RaiseTrigger();
    if (!engine.HoldOffPassed(cycle.Now())) return true;
    accept(direction);
    engine.MarkAccepted(cycle.Now());
    return true;
  }

  // The rule when `run`, else the cycle passes undetected and the detector
  // starts afresh at the next cycle it runs: audio it did not hear since (a
  // wake word accepted before listening) must not complete a match later.
  template <class Accept>
  bool _DetectOrSkip(bool run, Accept accept) {
    if (!run) {
      engine.SkipCycle();
      return true;
    }
    return _Detect(accept);
  }

  // The cycle's output after the rule: nothing after a run error (the
  // cycle's blocks are dropped), else the detected channel.
  std::string _FinishCycle(bool detected_ok) {
    if (!detected_ok) {
      this->cycle.DiscardCycle();
      return std::string();
    }
    return this->cycle.FinishCycle(beam_samples.data());
  }

  const std::string model_dir;
  const float sensitivity;
  OstrelDetection engine;
  std::vector<short> beam_samples;  // worker thread only; gain-controlled when on
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_OSTREL_KEYWORD_NODE_H
