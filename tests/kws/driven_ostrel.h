// The hotword-engine keyword nodes driven step by step on the test's
// thread, with a clock the test sets: the test plays the chain start
// (formats, shared record), the worker's ProcessBlock calls and the stop.
#ifndef CANTORIX_TESTS_KWS_DRIVEN_OSTREL_H
#define CANTORIX_TESTS_KWS_DRIVEN_OSTREL_H

#include <string>

#include "chain_nodes/ostrel_1b_doa_kws_node_impl.h"
#include "chain_nodes/ostrel_manual_beam_kws_node_impl.h"
#include "tests/kws/test_clock.h"
#include "tests/support/beamforming_format_head.h"

namespace kws_test {

template <class Impl>
class DrivenOstrel : public Impl {
 public:
  using Impl::Impl;
  bool StartWith(cantorix::ChainSharedData* data, const cantorix::StreamFormat& input) {
    this->chain_shared_data = data;
    this->input_format = input;
    return this->OnStartThread();
  }
  std::string Feed(const std::string& block) {
    bool exit = false;
    return this->ProcessBlock(block, exit);
  }
  const cantorix::StreamFormat& Output() const { return this->output_format; }
  // The node holds an engine model (and its detectors).
  bool HoldsModel() const { return this->detection().loaded(); }
  float Threshold() const { return this->detection().threshold(); }
};

typedef DrivenOstrel<cantorix::Ostrel1bDoaKwsNodeImpl> DrivenOstrel1b;
typedef DrivenOstrel<cantorix::OstrelManBeamKwsNodeImpl> DrivenOstrelManBeam;

}  // namespace kws_test

#endif  // CANTORIX_TESTS_KWS_DRIVEN_OSTREL_H
