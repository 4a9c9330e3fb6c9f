// A node's Impl driven step by step on the test's thread: the test plays the
// chain start (shared record, input format, the node's own start) and the
// worker's ProcessBlock calls, and reads what the start set up. Tests derive
// from it (or name it) for every node whose synchronous core they drive.
#ifndef CANTORIX_TESTS_SUPPORT_DRIVEN_NODE_H
#define CANTORIX_TESTS_SUPPORT_DRIVEN_NODE_H

#include <cantorix/chain_shared_data.h>

#include <string>

namespace cantorix_test {

template <class Impl>
class Driven : public Impl {
 public:
  using Impl::Impl;

  // What the chain hands a node before its start.
  void Prepare(cantorix::ChainSharedData* data, const cantorix::StreamFormat& input) {
    this->chain_shared_data = data;
    this->input_format = input;
  }
  bool StartWith(cantorix::ChainSharedData* data, const cantorix::StreamFormat& input) {
    Prepare(data, input);
    return this->OnStartThread();
  }
  std::string Feed(const std::string& block) {
    bool exit = false;
    return this->ProcessBlock(block, exit);
  }
  const cantorix::StreamFormat& Output() const { return this->output_format; }
  bool ReturnsInterleaved() const { return this->process_returns_interleaved; }
  int ConvFrames() const { return this->conv_frames; }
  int ConvChannels() const { return this->conv_channels; }
};

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_DRIVEN_NODE_H
