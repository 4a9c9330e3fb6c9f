// The channel selector in a running chain: fed planar blocks whose samples
// name their channel and frame.

#include <cantorix/selector_node.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "log_capture.h"
#include "test_nodes.h"

using namespace cantorix_test;
using cantorix::SelectorNode;

namespace {

// 8 ms at 16 kHz is 8 × 16 = 128 frames, matching the head's Configure(8, 16000, ...) below.
constexpr int kFrames = 128;  // 8 ms at 16 kHz
constexpr int kChannels = 4;

// Puts the channel in the thousands and the frame in the units, e.g. channel 2 frame 5 gives 2005.
// With frames under 1000 every sample is distinct, and the largest, 3127, fits in int16_t.
int16_t Sample(int channel, int frame) { return static_cast<int16_t>(1000 * channel + frame); }

// Planar layout: all 128 frames of channel 0, then channel 1, and so on, giving 4 × 128 samples,
// which is 1024 bytes.
std::string PlanarInput() {
  std::vector<int16_t> samples;
  for (int c = 0; c < kChannels; ++c)
    for (int f = 0; f < kFrames; ++f) samples.push_back(Sample(c, f));
  return BlockOf(samples);
}

// Feeds a head node of 4 planar channels into the selector. The destructor joins the head's
// threads, so they are joined even when an ASSERT leaves a case early.
struct Chain {
  explicit Chain(std::vector<int> list, bool interleaved_out, bool interleaved_in = false)
      : selector(SelectorNode::Create(std::move(list), interleaved_out)) {
    head.Configure(8, 16000, kChannels, interleaved_in);
    selector->Uplink(&head);
  }
  ~Chain() { head.RecursivelyJoinThread(); }
  cantorix::ChainSharedData data;
  FeedHeadNode head;
  std::unique_ptr<SelectorNode> selector;
};

}  // namespace

TEST(SelectorNode, PassesTheListedChannelsInListOrder) {
  struct Case {
    std::vector<int> list;
    bool interleaved_out;
  };
  // Covers a duplicated channel ({1, 1}), a full reversal, and both output layouts.
  const Case cases[] = {{{2, 0}, false}, {{1, 1}, false}, {{3, 2, 1, 0}, false}, {{2, 0}, true}, {{0}, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "list of " << k.list.size() << ", interleaved " << k.interleaved_out);
    LogCapture log;
    Chain chain(k.list, k.interleaved_out);
    ASSERT_TRUE(chain.head.RecursivelyStartThread(&chain.data));
    // 20000 and 10000 are log4cplus's INFO and DEBUG level values.
    EXPECT_TRUE(log->Has(20000, "SelectorNode thread started."));
    EXPECT_TRUE(log->Has(10000, "SelectorNode input: channels 4 rate 16000, output: channels " +
                                    std::to_string(k.list.size()) + " rate 16000"));
    chain.head.Push(PlanarInput());
    std::vector<std::string> got = TakeFromAppQueue(chain.selector.get(), 1);
    ASSERT_EQ(got.size(), 1u);
    std::vector<int16_t> out = SamplesOf(got[0]);
    const int n = static_cast<int>(k.list.size());
    ASSERT_EQ(out.size(), std::size_t(kFrames * n));
    // Output channel i carries input channel list[i]. For list {2, 0} interleaved, out[0] is 2000
    // and out[1] is 0.
    for (int i = 0; i < n; ++i)
      for (int f = 0; f < kFrames; ++f)
        ASSERT_EQ(k.interleaved_out ? out[f * n + i] : out[i * kFrames + f], Sample(k.list[i], f))
            << "output channel " << i << " frame " << f;
    EXPECT_TRUE(chain.head.RecursivelyJoinThread());
    EXPECT_TRUE(log->Has(20000, "SelectorNode thread joined."));
  }
}

TEST(SelectorNode, RefusesBadListsAndInterleavedInput) {
  struct Case {
    std::vector<int> list;
    bool interleaved_in;
    std::string line;
  };
  // With 4 input channels the valid indices are 0 to 3, so both 4 and -1 are refused.
  const Case cases[] = {
      {{4}, false, "The channel index is out of range: 4"},
      {{0, -1}, false, "The channel index is out of range: -1"},
      {{0}, true, "SelectorNode only accepts deinterleaved data."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    LogCapture log;
    Chain chain(k.list, false, k.interleaved_in);
    EXPECT_FALSE(chain.head.RecursivelyStartThread(&chain.data));
    EXPECT_TRUE(log->Has(kError, k.line));
  }
}

TEST(SelectorNode, EmptyListPassesNothingAndWrongSizedBlocksAreDropped) {
  {
    Chain chain({}, false);
    ASSERT_TRUE(chain.head.RecursivelyStartThread(&chain.data));
    chain.head.Push(PlanarInput());
    while (chain.head.Served() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(AppQueueSize(chain.selector.get()), 0u);
  }
  LogCapture log;
  Chain chain({3}, false);
  ASSERT_TRUE(chain.head.RecursivelyStartThread(&chain.data));
  std::string short_block = PlanarInput();
  // Two bytes short gives 1022 of the expected 4 × 128 × 2 = 1024. The case expects that block to
  // be dropped, so the one output comes from the whole block pushed next, and its first sample is
  // Sample(3, 0), which is 3000.
  short_block.resize(short_block.size() - 2);
  chain.head.Push(short_block);
  chain.head.Push(PlanarInput());
  std::vector<std::string> got = TakeFromAppQueue(chain.selector.get(), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(SamplesOf(got[0])[0], Sample(3, 0));
  EXPECT_TRUE(log->Has(kError, "SelectorNode dropped a block of 1022 bytes; expected 1024."));
}
