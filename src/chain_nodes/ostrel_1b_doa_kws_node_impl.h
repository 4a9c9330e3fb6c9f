#ifndef CANTORIX_SRC_CHAIN_NODES_OSTREL_1B_DOA_KWS_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_OSTREL_1B_DOA_KWS_NODE_IMPL_H

#include <cantorix/ostrel_1b_doa_kws_node.h>

#include <string>

#include "chain_nodes/ostrel_keyword_node.h"

namespace cantorix {

// The single-beam hotword-engine node: the shared cycle plus the engine's
// detector on the beam channel.
class Ostrel1bDoaKwsNodeImpl : public OstrelKeywordNode<Ostrel1bDoaKwsNode> {
 public:
  Ostrel1bDoaKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc, NanosecondClock clock);
  ~Ostrel1bDoaKwsNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;

 private:
  void _LogScores();
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_OSTREL_1B_DOA_KWS_NODE_IMPL_H
