// The hotword-engine keyword nodes driven step by step on the test's
// thread (tests/support/driven_node.h), with a clock the test sets, and
// what the node holds of the engine.
#ifndef CANTORIX_TESTS_KWS_DRIVEN_OSTREL_H
#define CANTORIX_TESTS_KWS_DRIVEN_OSTREL_H

#include <string>

#include "chain_nodes/ostrel_1b_doa_kws_node_impl.h"
#include "chain_nodes/ostrel_manual_beam_kws_node_impl.h"
#include "tests/kws/test_clock.h"
#include "tests/support/beamforming_format_head.h"
#include "tests/support/driven_node.h"

namespace kws_test {

template <class Impl>
class DrivenOstrel : public cantorix_test::Driven<Impl> {
 public:
  using cantorix_test::Driven<Impl>::Driven;
  // The node holds an engine model (and its detectors).
  bool HoldsModel() const { return this->detection().loaded(); }
  float Threshold() const { return this->detection().threshold(); }
};

typedef DrivenOstrel<cantorix::Ostrel1bDoaKwsNodeImpl> DrivenOstrel1b;
typedef DrivenOstrel<cantorix::OstrelManBeamKwsNodeImpl> DrivenOstrelManBeam;

}  // namespace kws_test

#endif  // CANTORIX_TESTS_KWS_DRIVEN_OSTREL_H
