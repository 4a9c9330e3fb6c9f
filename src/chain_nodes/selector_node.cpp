/*
 * Copies a chosen, ordered list of channels out of each deinterleaved input block into a new
 * deinterleaved block. OnStartThread checks the input layout and every index once, then derives
 * the frames per block and the output channel count that ProcessBlock relies on, so ProcessBlock
 * depends on a successful start. ProcessBlock returns deinterleaved data, as
 * process_returns_interleaved states, while output_format.interleaved carries the layout asked for
 * at creation.
 */
#include <cantorix/selector_node.h>

#include <cstring>

#include "logging.h"

namespace cantorix {

class SelectorNodeImpl : public SelectorNode {
 public:
  SelectorNodeImpl(std::vector<int> channel_indexes, bool interleaved);

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;
  bool OnJoinThread() override;

 private:
  // Indexes may repeat; a repeated index is copied once per occurrence.
  std::vector<int> channel_indexes;  // input channels in output order
  int frames_per_block = 0;
  int input_channel_count = 0;
  int selected_count = 0;
  log4cplus::Logger main_logger;
};

SelectorNode* SelectorNode::Create(std::vector<int> channel_indexes, bool interleaved) {
  return new SelectorNodeImpl(std::move(channel_indexes), interleaved);
}

SelectorNodeImpl::SelectorNodeImpl(std::vector<int> indexes, bool interleaved)
    : channel_indexes(std::move(indexes)), main_logger(MainLogger()) {
  output_format.node_type = SELECTOR_NODE;
  output_format.interleaved = interleaved;
  process_returns_interleaved = false;
}

bool SelectorNodeImpl::OnStartThread() {
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(main_logger, "SelectorNode only accepts deinterleaved data.");
    return false;
  }
  input_channel_count = input_format.channels;
  // An empty list passes this check, which leaves zero output channels, and ProcessBlock then
  // returns an empty string for every block.
  for (int index : channel_indexes) {
    if (index < 0 || index >= input_channel_count) {
      CANTORIX_LOG_ERROR(main_logger, "The channel index is out of range: " << index);
      return false;
    }
  }
  output_format.block_ms = input_format.block_ms;
  output_format.sample_rate = input_format.sample_rate;
  selected_count = static_cast<int>(channel_indexes.size());
  output_format.channels = selected_count;
  // For example, 8 ms at 16000 Hz gives 8 * 16000 / 1000 = 128 frames. The product is taken in
  // long long so that it cannot overflow int. A non-positive rate or block length gives 0 frames,
  // and ProcessBlock then drops every block.
  const long long frames = input_format.block_ms > 0 && input_format.sample_rate > 0
                               ? static_cast<long long>(input_format.block_ms) * input_format.sample_rate / 1000
                               : 0;
  frames_per_block = static_cast<int>(frames);
  conv_frames = frames_per_block;
  conv_channels = selected_count;
  CANTORIX_LOG_DEBUG_FMT(main_logger, "SelectorNode input: channels %d rate %d, output: channels %d rate %d",
                         input_format.channels, input_format.sample_rate, output_format.channels,
                         output_format.sample_rate);
  CANTORIX_LOG_THREAD_STARTED(main_logger, "SelectorNode");
  return true;
}

std::string SelectorNodeImpl::ProcessBlock(std::string block, bool&) {
  const std::size_t channel_bytes = std::size_t(frames_per_block) * sizeof(short);
  if (selected_count == 0 || channel_bytes == 0) return std::string();
  // With 128 frames and 4 input channels, each channel is 256 bytes and a block must be exactly
  // 1024 bytes; any other size is logged and dropped.
  if (block.size() != channel_bytes * std::size_t(input_channel_count)) {
    CANTORIX_LOG_ERROR(main_logger, "SelectorNode dropped a block of " << block.size() << " bytes; expected "
                                                                       << channel_bytes * input_channel_count
                                                                       << ".");
    return std::string();
  }
  std::string result(channel_bytes * std::size_t(selected_count), '\0');
  // Output channel k is input channel channel_indexes[k]. In the deinterleaved layout each channel
  // is one contiguous run of channel_bytes, so a single memcpy moves a whole channel.
  for (int k = 0; k < selected_count; ++k) {
    std::memcpy(&result[std::size_t(k) * channel_bytes], block.data() + std::size_t(channel_indexes[k]) * channel_bytes,
                channel_bytes);
  }
  return result;
}

bool SelectorNodeImpl::OnJoinThread() {
  CANTORIX_LOG_THREAD_JOINED(main_logger, "SelectorNode");
  return true;
}

}  // namespace cantorix
