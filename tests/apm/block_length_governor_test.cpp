// Re-cutting planar audio: the edge cases of the governor and one
// streaming-equals-whole-signal check with random pop lengths.
#include "block_length_governor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A planar block whose sample (c, f) is base + c * 1000 + f, so every byte
// tells where it came from.
std::string PlanarBlock(int channels, int frames, int base) {
  std::vector<int16_t> samples(static_cast<size_t>(channels) * frames);
  for (int c = 0; c < channels; ++c)
    for (int f = 0; f < frames; ++f) samples[static_cast<size_t>(c) * frames + f] = static_cast<int16_t>(base + c * 1000 + f);
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

TEST(BlockLengthGovernor, EightToTenMillisecondsAtSixteenKilohertz) {
  BlockLengthGovernor governor(8, 2, 16000);
  const std::string first = PlanarBlock(2, 128, 0);
  const std::string second = PlanarBlock(2, 128, 128);
  ASSERT_EQ(first.size(), 512u);
  ASSERT_TRUE(governor.PushBlock(first));
  EXPECT_EQ(governor.GetBufferSize(), 256);
  EXPECT_TRUE(governor.PopLeft(10).empty());
  ASSERT_TRUE(governor.PushBlock(second));
  const std::string piece = governor.PopLeft(10);
  ASSERT_EQ(piece.size(), 640u);
  // Channel 0 frames 0..159 then channel 1 frames 0..159: the second block
  // continues where the first ended.
  const std::vector<int16_t> s = Samples(piece);
  for (int f = 0; f < 160; ++f) {
    EXPECT_EQ(s[f], f) << f;
    EXPECT_EQ(s[160 + f], 1000 + f) << f;
  }
  EXPECT_EQ(governor.GetBufferSize(), 192);
}

TEST(BlockLengthGovernor, ChannelCountIsLimitedToOneThroughEight) {
  struct Case {
    int channels;
    int kept;
  } cases[] = {{9, 8}, {0, 1}, {-1, 8}, {1, 1}, {8, 8}};
  for (const Case& c : cases) {
    BlockLengthGovernor governor(10, c.channels, 16000);
    EXPECT_EQ(governor.push_bytes(), static_cast<size_t>(c.kept) * 160 * 2) << c.channels;
    EXPECT_TRUE(governor.PushBlock(PlanarBlock(c.kept, 160, 0))) << c.channels;
    EXPECT_EQ(governor.PopLeft(10).size(), static_cast<size_t>(c.kept) * 320) << c.channels;
  }
}

TEST(BlockLengthGovernor, PopOfZeroMillisecondsChangesNothing) {
  BlockLengthGovernor governor(8, 2, 16000);
  ASSERT_TRUE(governor.PushBlock(PlanarBlock(2, 128, 0)));
  EXPECT_TRUE(governor.PopLeft(0).empty());
  EXPECT_EQ(governor.GetBufferSize(), 256);
}

TEST(BlockLengthGovernor, RefusesBlocksOfAnyOtherLength) {
  BlockLengthGovernor governor(8, 2, 16000);
  for (size_t bytes : {size_t{0}, size_t{2}, size_t{510}, size_t{514}, size_t{1024}}) {
    EXPECT_FALSE(governor.PushBlock(std::string(bytes, '\x7f'))) << bytes;
    EXPECT_EQ(governor.GetBufferSize(), 0) << bytes;
  }
  // Three channels claimed, two pushed: refused rather than read past the end.
  BlockLengthGovernor three(8, 3, 16000);
  EXPECT_FALSE(three.PushBlock(PlanarBlock(2, 128, 0)));
}

// Any sequence of pops returns exactly the pushed signal, channel by channel,
// in order: the stream equals the whole signal. At 44100 and 22050 Hz many
// lengths are not whole frames (8 ms at 44100 Hz is 352.8): pops take whole
// frames, never half a sample.
TEST(BlockLengthGovernor, StreamingEqualsWholeSignal) {
  struct Case {
    int rate, block_ms;
  } cases[] = {{48000, 8}, {44100, 8}, {22050, 10}, {11025, 8}};
  for (const Case& tc : cases) {
    const unsigned seed = 20261212;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(tc.rate) + " Hz");
    std::mt19937 rng(seed);
    const int channels = 3, rate = tc.rate, block_ms = tc.block_ms, frames = block_ms * rate / 1000;
    BlockLengthGovernor governor(block_ms, channels, rate);
    std::vector<std::vector<int16_t>> pushed(channels), popped(channels);
    std::uniform_int_distribution<int> sample(-32768, 32767), pop_ms(0, 25), pushes(0, 3);
    for (int round = 0; round < 400; ++round) {
      for (int p = pushes(rng); p > 0; --p) {
        std::vector<int16_t> block(static_cast<size_t>(channels) * frames);
        for (int c = 0; c < channels; ++c)
          for (int f = 0; f < frames; ++f) {
            block[static_cast<size_t>(c) * frames + f] = static_cast<int16_t>(sample(rng));
            pushed[c].push_back(block[static_cast<size_t>(c) * frames + f]);
          }
        ASSERT_TRUE(governor.PushBlock(std::string(reinterpret_cast<const char*>(block.data()), block.size() * 2)));
      }
      const unsigned ms = static_cast<unsigned>(pop_ms(rng));
      const size_t available = pushed[0].size() - popped[0].size();
      const std::string piece = governor.PopLeft(ms);
      const size_t want = ms * rate / 1000;
      if (ms == 0 || available < want) {
        ASSERT_TRUE(piece.empty());
        continue;
      }
      ASSERT_EQ(piece.size(), want * channels * 2);
      const std::vector<int16_t> s = Samples(piece);
      for (int c = 0; c < channels; ++c) popped[c].insert(popped[c].end(), s.begin() + c * want, s.begin() + (c + 1) * want);
      ASSERT_EQ(static_cast<size_t>(governor.GetBufferSize()), (pushed[0].size() - popped[0].size()) * 2);
    }
    for (int c = 0; c < channels; ++c) {
      ASSERT_LE(popped[c].size(), pushed[c].size());
      EXPECT_TRUE(std::equal(popped[c].begin(), popped[c].end(), pushed[c].begin())) << "channel " << c;
    }
  }
}

}  // namespace
