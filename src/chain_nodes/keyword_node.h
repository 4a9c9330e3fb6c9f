#ifndef CANTORIX_SRC_CHAIN_NODES_KEYWORD_NODE_H
#define CANTORIX_SRC_CHAIN_NODES_KEYWORD_NODE_H

#include <cantorix/chain_shared_data.h>

#include <utility>

#include "chain_nodes/keyword_cycle.h"

namespace cantorix {

// What every keyword node's Impl has in common around its own rule: the
// shared cycle, the setters and queries that only forward to it, the output
// format's type and layout, the cycle's start steps and the join line.
// PublicNode is the node's public class (a BaseNode that is also a
// DirectionManagerNode and a HotwordDetectionNode); a node whose direction or
// join differs overrides those again.
template <class PublicNode>
class KeywordNode : public PublicNode {
 public:
  void SetTriggerPostConfirmThresholdTime(int ms) override { cycle.SetTriggerPostConfirmThresholdTime(ms); }
  void SetDoAecWhenListen(bool on) override { cycle.SetDoAecWhenListen(on); }
  void DisableAutoStateTransfer() override { cycle.DisableAutoStateTransfer(); }
  void SetAgcTargetLevelDbfs(int dbfs) override { cycle.SetAgcTargetLevelDbfs(dbfs); }
  int GetDirection() override { return cycle.GetDirection(); }
  void SetDirection(int) override {}
  int HotwordDetected() override { return cycle.HotwordDetected(); }

  bool OnJoinThread() override {
    cycle.LogThreadJoined();
    return true;
  }

 protected:
  KeywordNode(const KeywordCycle::Settings& settings, NanosecondClock clock, NodeType node_type)
      : cycle(settings, std::move(clock)) {
    this->output_format.node_type = node_type;
    this->output_format.interleaved = settings.interleaved_output;
    this->process_returns_interleaved = false;
  }

  // The cycle's start steps, after the node's own checks of its input.
  bool _StartCycle() {
    const KeywordNodeFormats formats{this->input_format, this->output_format, this->process_returns_interleaved,
                                     this->conv_frames, this->conv_channels};
    return cycle.Start(formats, this->chain_shared_data);
  }

  KeywordCycle cycle;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_KEYWORD_NODE_H
