// Keyword nodes driven step by step on the test's thread
// (tests/support/driven_node.h), with a clock the test sets, and the
// chain-wide record as the nodes leave it.
#ifndef CANTORIX_TESTS_KWS_DRIVEN_NODE_H
#define CANTORIX_TESTS_KWS_DRIVEN_NODE_H

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driven_snowboy_1b.h"

namespace kws_test {

template <class Impl>
using Driven = cantorix_test::Driven<Impl>;

// The chain-wide record as a node leaves it, read under its mutexes.
inline bool TakeTrigger(cantorix::ChainSharedData& data) {
  std::lock_guard<std::mutex> lock(data.trigger_mutex);
  const bool t = data.hotword_triggered;
  data.hotword_triggered = false;
  return t;
}
inline bool VoiceActive(cantorix::ChainSharedData& data) {
  std::lock_guard<std::mutex> lock(data.vad_mutex);
  return data.vad_active;
}
inline int StateOf(cantorix::ChainSharedData& data) {
  std::lock_guard<std::mutex> lock(data.state_mutex);
  return data.chain_state;
}
inline void SetState(cantorix::ChainSharedData& data, cantorix::ChainState state) {
  std::lock_guard<std::mutex> lock(data.state_mutex);
  data.chain_state = state;
}

// Samples of an output block.
inline std::vector<std::int16_t> Samples(const std::string& block) {
  std::vector<std::int16_t> s(block.size() / 2);
  if (!block.empty()) std::memcpy(s.data(), block.data(), block.size());
  return s;
}

// Sample i of channel c in the blocks the node tests feed: the channel's own
// ramp, so an output block shows which channel it came from. Sample 0 of a
// block is the scripted detectors' result instead.
inline std::int16_t RampSample(int channel, int block, int i) {
  return static_cast<std::int16_t>(1000 * (channel + 1) + (block * 128 + i) % 512);
}

}  // namespace kws_test

#endif  // CANTORIX_TESTS_KWS_DRIVEN_NODE_H
