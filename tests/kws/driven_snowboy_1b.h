// The single-beam Snowboy node driven step by step on the test's thread,
// with a clock the test sets: the test plays the chain start (formats,
// shared record) and the worker's ProcessBlock calls.
#ifndef CANTORIX_TESTS_KWS_DRIVEN_SNOWBOY_1B_H
#define CANTORIX_TESTS_KWS_DRIVEN_SNOWBOY_1B_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/snowboy_1b_doa_kws_node_impl.h"
#include "tests/kws/test_clock.h"
#include "tests/support/beamforming_format_head.h"

namespace kws_test {

class DrivenSnowboy1b : public cantorix::Snowboy1bDoaKwsNodeImpl {
 public:
  using Snowboy1bDoaKwsNodeImpl::Snowboy1bDoaKwsNodeImpl;
  bool StartWith(cantorix::ChainSharedData* data, const cantorix::StreamFormat& input) {
    chain_shared_data = data;
    input_format = input;
    return OnStartThread();
  }
  std::string Feed(const std::string& block) {
    bool exit = false;
    return ProcessBlock(block, exit);
  }
  const cantorix::StreamFormat& Output() const { return output_format; }
  bool ReturnsInterleaved() const { return process_returns_interleaved; }
  int ConvFrames() const { return conv_frames; }
  int ConvChannels() const { return conv_channels; }
};

}  // namespace kws_test

#endif  // CANTORIX_TESTS_KWS_DRIVEN_SNOWBOY_1B_H
