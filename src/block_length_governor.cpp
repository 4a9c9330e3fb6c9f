#include "block_length_governor.h"

#include <algorithm>

#include "logging.h"

BlockLengthGovernor::BlockLengthGovernor(int block_ms, int channels, int sample_rate)
    : block_ms(block_ms),
      channels(channels),
      sample_rate(sample_rate),
      frames_per_push(static_cast<int>(static_cast<unsigned>(block_ms) * static_cast<unsigned>(sample_rate) / 1000u)),
      bytes_per_sample(2) {
  if (static_cast<unsigned>(this->channels) > kMaxChannels) {
    this->channels = kMaxChannels;
  } else if (this->channels == 0) {
    this->channels = 1;
  }
}

BlockLengthGovernor::~BlockLengthGovernor() = default;

bool BlockLengthGovernor::PushBlock(std::string block) {
  // A short block would be read past its end; a long one would shift every
  // channel after the first. Either way the audio is not what it claims.
  if (block.size() != push_bytes()) {
    CANTORIX_LOG_ERROR(cantorix::MainLogger(), "BlockLengthGovernor refused a block of " << block.size()
                                      << " bytes, expected " << push_bytes());
    return false;
  }
  const size_t channel_bytes = static_cast<size_t>(frames_per_push) * bytes_per_sample;
  for (int c = 0; c < channels; ++c) {
    channel_buffers[c].append(block, c * channel_bytes, channel_bytes);
  }
  return true;
}

std::string BlockLengthGovernor::PopLeft(unsigned int ms) {
  // Whole frames first: at rates like 44100 or 22050 Hz, ms x rate x 2 / 1000
  // can be an odd byte count, which would split a sample and shift every
  // later one by a byte.
  const unsigned need = ms * static_cast<unsigned>(sample_rate) / 1000u * static_cast<unsigned>(bytes_per_sample);
  if (static_cast<unsigned>(GetBufferSize()) < need) {
    return std::string();
  }
  std::string result;
  result.reserve(static_cast<size_t>(need) * channels);
  for (int c = 0; c < channels; ++c) {
    const size_t take = std::min<size_t>(channel_buffers[c].size(), need);
    result.append(channel_buffers[c], 0, take);
    channel_buffers[c].erase(0, take);
  }
  return result;
}

int BlockLengthGovernor::GetBufferSize() { return static_cast<int>(channel_buffers[0].size()); }
