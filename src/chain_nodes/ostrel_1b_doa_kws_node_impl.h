#ifndef CANTORIX_SRC_CHAIN_NODES_OSTREL_1B_DOA_KWS_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_OSTREL_1B_DOA_KWS_NODE_IMPL_H

#include <cantorix/ostrel_1b_doa_kws_node.h>

#include <string>
#include <vector>

#include "chain_nodes/keyword_cycle.h"
#include "chain_nodes/ostrel_detection.h"

namespace cantorix {

// The single-beam hotword-engine node: the shared cycle plus the engine's
// detector on the beam channel.
class Ostrel1bDoaKwsNodeImpl : public Ostrel1bDoaKwsNode {
 public:
  Ostrel1bDoaKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc, NanosecondClock clock);
  ~Ostrel1bDoaKwsNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;
  bool OnJoinThread() override;

  void SetTriggerPostConfirmThresholdTime(int ms) override { cycle.SetTriggerPostConfirmThresholdTime(ms); }
  void SetDoAecWhenListen(bool on) override { cycle.SetDoAecWhenListen(on); }
  void DisableAutoStateTransfer() override { cycle.DisableAutoStateTransfer(); }
  void SetAgcTargetLevelDbfs(int dbfs) override { cycle.SetAgcTargetLevelDbfs(dbfs); }
  int GetDirection() override { return cycle.GetDirection(); }
  void SetDirection(int) override {}
  int HotwordDetected() override { return cycle.HotwordDetected(); }

 protected:
  // The engine, for tests that check what the node holds.
  const OstrelDetection& detection() const { return engine; }

 private:
  // The rule of one cycle while the chain waits; false after a run error.
  bool _Detect();
  void _LogScores();

  const std::string model_dir;
  const float sensitivity;
  KeywordCycle cycle;
  OstrelDetection engine;
  std::vector<short> beam_samples;  // worker thread only; gain-controlled when on
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_OSTREL_1B_DOA_KWS_NODE_IMPL_H
