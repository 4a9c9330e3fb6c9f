#ifndef CANTORIX_SRC_CHAIN_NODES_OSTREL_MANUAL_BEAM_KWS_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_OSTREL_MANUAL_BEAM_KWS_NODE_IMPL_H

#include <cantorix/ostrel_manual_beam_kws_node.h>

#include <string>
#include <vector>

#include "chain_nodes/keyword_cycle.h"
#include "chain_nodes/ostrel_detection.h"

namespace cantorix {

// The manual-beam hotword-engine node: the shared cycle, the application's
// beam selection and, with detection on, the engine's detector on that beam.
class OstrelManBeamKwsNodeImpl : public OstrelManBeamKwsNode {
 public:
  OstrelManBeamKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc, bool enable_kws,
                           NanosecondClock clock);
  ~OstrelManBeamKwsNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;
  bool OnJoinThread() override;

  void SetTriggerPostConfirmThresholdTime(int ms) override { cycle.SetTriggerPostConfirmThresholdTime(ms); }
  void SetDoAecWhenListen(bool on) override { cycle.SetDoAecWhenListen(on); }
  void DisableAutoStateTransfer() override { cycle.DisableAutoStateTransfer(); }
  void SetAgcTargetLevelDbfs(int dbfs) override { cycle.SetAgcTargetLevelDbfs(dbfs); }
  void SetDirection(int) override {}
  bool SetBeamNum(int beam) override { return beams.SetBeamNum(beam, input_format.channels); }
  int GetDirection() override { return cycle.GetDirection(); }
  int HotwordDetected() override { return cycle.HotwordDetected(); }

 protected:
  // The engine, for tests that check what the node holds.
  const OstrelDetection& detection() const { return engine; }

 private:
  void _LogBeamRange(int highest_beam);
  // The rule of one cycle while the chain waits; false after a run error.
  bool _Detect();

  const std::string model_dir;
  const float sensitivity;
  const bool detection_on;
  KeywordCycle cycle;
  BeamSelection beams;
  OstrelDetection engine;
  std::vector<short> beam_samples;  // worker thread only; gain-controlled when on
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_OSTREL_MANUAL_BEAM_KWS_NODE_IMPL_H
