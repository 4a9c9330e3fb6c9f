#ifndef CANTORIX_SRC_BLOCK_LENGTH_GOVERNOR_H
#define CANTORIX_SRC_BLOCK_LENGTH_GOVERNOR_H

#include <string>

// Re-cuts planar 16-bit audio from one block length to another: blocks of a
// fixed length go in, blocks of any asked-for length come out once enough
// audio has gathered. One byte buffer per channel, at most eight channels.
//
// Thread contract: no lock; one thread at a time uses a governor.
class BlockLengthGovernor {
 public:
  static constexpr int kMaxChannels = 8;

  // channels is limited to 1..8: above 8 (taken unsigned, so negatives too)
  // becomes 8, 0 becomes 1.
  BlockLengthGovernor(int block_ms, int channels, int sample_rate);
  virtual ~BlockLengthGovernor();

  // Appends one planar block of channels x block_ms of audio. A block of any
  // other length is refused (false, logged) and nothing is buffered.
  virtual bool PushBlock(std::string block);

  // The next ms milliseconds (whole frames, rounded down) of every channel
  // as one planar block, or an empty block while channel 0 holds less.
  virtual std::string PopLeft(unsigned int ms);

  // Bytes buffered in channel 0.
  virtual int GetBufferSize();

  // Bytes one PushBlock must hold.
  size_t push_bytes() const { return static_cast<size_t>(channels) * frames_per_push * bytes_per_sample; }

 private:
  int block_ms;
  int channels;
  int sample_rate;
  int frames_per_push;
  int bytes_per_sample;
  std::string channel_buffers[kMaxChannels];  // oldest bytes first
};

#endif  // CANTORIX_SRC_BLOCK_LENGTH_GOVERNOR_H
