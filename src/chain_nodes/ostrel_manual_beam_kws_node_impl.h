#ifndef CANTORIX_SRC_CHAIN_NODES_OSTREL_MANUAL_BEAM_KWS_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_OSTREL_MANUAL_BEAM_KWS_NODE_IMPL_H

#include <cantorix/ostrel_manual_beam_kws_node.h>

#include <string>

#include "chain_nodes/ostrel_keyword_node.h"

namespace cantorix {

// The manual-beam hotword-engine node: the shared cycle, the application's
// beam selection and, with detection on, the engine's detector on that beam.
class OstrelManBeamKwsNodeImpl : public OstrelKeywordNode<OstrelManBeamKwsNode> {
 public:
  OstrelManBeamKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc, bool enable_kws,
                           NanosecondClock clock);
  ~OstrelManBeamKwsNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;

  bool SetBeamNum(int beam) override { return beams.SetBeamNum(beam); }

 private:
  const bool detection_on;
  BeamSelection beams;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_OSTREL_MANUAL_BEAM_KWS_NODE_IMPL_H
