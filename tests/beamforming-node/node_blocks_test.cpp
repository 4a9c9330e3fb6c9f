// The beamforming node's per-block work in a running chain: a test head node
// feeds generated blocks, the facade reads the node's output. Checks the
// output layout and score channel, the reference copy, the hotword trigger
// (one background freeze, flag cleared) and the stale-block flushing that
// follows the chain state.
#include <gtest/gtest.h>

#include <cantorix/cantorix.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain_nodes/direction_of_arrival.h"
#include "driven_node.h"
#include "test_nodes.h"

namespace {

using beamforming_test::ChannelOf;
using beamforming_test::NoiseBlocks;
using beamforming_test::Sample;
using cantorix::MicType;

constexpr int kInputChannels = 7;
constexpr int kReference = 6;

// head (fed by the test) -> beamforming node, the output node.
class Chain {
 public:
  Chain(MicType mic_type, bool single_beam)
      : facade_(cantorix::Cantorix::Create(cantorix::LOG_WARN)),
        node_(new beamforming_test::DrivenNode(mic_type, single_beam, kReference, false)) {
    head_.Configure(8, 16000, kInputChannels, false);
    node_->Uplink(&head_);
    facade_->RegisterChainByHead(&head_);
    facade_->RegisterOutputNode(node_.get());
  }
  ~Chain() {
    if (started_) {
      __atomic_store_n(&stop_, true, __ATOMIC_RELEASE);
      facade_->Stop();
    }
  }
  bool Start() { return started_ = facade_->Start(&stop_); }
  // Feeds one block and reads the node's answer.
  std::string Round(const std::string& block) {
    head_.Push(block);
    return facade_->Listen();
  }
  void Push(const std::string& block) {
    ++pushed_;
    head_.Push(block);
  }
  // Every pushed block has left the head and its queue to the node.
  bool HeadDrained() {
    std::lock_guard<std::mutex> lock(*head_.GetDownlinkDataQueueMutex(node_.get()));
    return head_.Served() == pushed_ && head_.GetDownlinkDataQueue(node_.get())->empty();
  }
  cantorix::Cantorix& facade() { return *facade_; }
  cantorix::ChainSharedData& data() { return *facade_->GetChainSharedDataPtr(); }
  size_t ApplicationQueue() {
    std::lock_guard<std::mutex> lock(*node_->GetDownlinkDataQueueMutex(nullptr));
    return node_->GetDownlinkDataQueue(nullptr)->size();
  }
  void RaiseTrigger() {
    std::lock_guard<std::mutex> lock(data().trigger_mutex);
    data().hotword_triggered = true;
  }
  bool Triggered() {
    std::lock_guard<std::mutex> lock(data().trigger_mutex);
    return data().hotword_triggered;
  }

 private:
  bool stop_ = false;
  int pushed_ = 0;
  bool started_ = false;
  std::unique_ptr<cantorix::Cantorix> facade_;
  cantorix_test::FeedHeadNode head_;
  std::unique_ptr<beamforming_test::DrivenNode> node_;
};

// The score channel is the last one; element 0 the direction, 1..B the
// levels, B + 1 and B + 2 the beams.
struct Score {
  int16_t direction;
  std::vector<int16_t> levels;
  int16_t reported_beam, muxed_beam;
  std::vector<int16_t> rest;
};
Score ScoreOf(const std::string& block, int channels, int beams) {
  const std::vector<int16_t> s = ChannelOf(block, channels - 1);
  return {s[0], std::vector<int16_t>(s.begin() + 1, s.begin() + 1 + beams), s[beams + 1], s[beams + 2],
          std::vector<int16_t>(s.begin() + beams + 3, s.end())};
}

TEST(BeamformingNodeBlocks, LayoutScoreAndReferenceInBothBeamModes) {
  // Circular 4: 9 beams. The same input through both modes runs the same
  // engine frames, so the levels and beam choices agree.
  const int beams = 9;
  Chain single(cantorix::CIRCULAR_4MIC_9BEAM, true), multi(cantorix::CIRCULAR_4MIC_9BEAM, false);
  ASSERT_TRUE(single.Start());
  ASSERT_TRUE(multi.Start());
  EXPECT_EQ(single.facade().GetNumOutputChannels(), 3);
  EXPECT_EQ(multi.facade().GetNumOutputChannels(), 11);
  NoiseBlocks noise(kInputChannels, 1500.0, 7);
  bool levels_seen = false;
  for (int b = 0; b < 200; ++b) {
    if (b == 120) noise.SetRms(6000.0);  // a louder stretch moves the levels
    const std::string in = noise.Next();
    const std::string one = single.Round(in), all = multi.Round(in);
    ASSERT_EQ(one.size(), 3u * 128 * 2);
    ASSERT_EQ(all.size(), 11u * 128 * 2);
    ASSERT_EQ(ChannelOf(one, 1), ChannelOf(in, kReference)) << "block " << b;
    ASSERT_EQ(ChannelOf(all, 9), ChannelOf(in, kReference)) << "block " << b;
    const Score s1 = ScoreOf(one, 3, beams), sm = ScoreOf(all, 11, beams);
    EXPECT_EQ(s1.levels, sm.levels) << "block " << b;
    EXPECT_EQ(s1.reported_beam, sm.reported_beam);
    EXPECT_EQ(s1.muxed_beam, sm.muxed_beam);
    EXPECT_EQ(s1.direction, sm.direction);
    for (const Score& s : {s1, sm}) {
      EXPECT_EQ(s.rest, std::vector<int16_t>(128 - beams - 3, 0)) << "block " << b;
      ASSERT_GE(s.reported_beam, 0);
      ASSERT_LT(s.reported_beam, beams);
      ASSERT_GE(s.muxed_beam, 0);
      ASSERT_LT(s.muxed_beam, beams);
      // Circular 4: beam g faces 45 g degrees.
      EXPECT_EQ(s.direction, 45 * s.reported_beam % 360);
    }
    for (int16_t level : s1.levels) levels_seen = levels_seen || level != 0;
  }
  EXPECT_TRUE(levels_seen);
}

// Above-background level of beam 0, 90 blocks after a stationary noise
// steps up by 20 dB, with or without triggers raised just before the step.
struct OnsetRun {
  std::vector<int16_t> level_after;  // per block after the step, beam 0
  bool flag_after_first_block;
};
OnsetRun NoiseOnset(bool trigger) {
  Chain chain(cantorix::CIRCULAR_6MIC_7BEAM, false);
  EXPECT_TRUE(chain.Start());
  NoiseBlocks noise(kInputChannels, 100.0, 9);
  for (int b = 0; b < 400; ++b) chain.Round(noise.Next());  // the background settles
  noise.SetRms(1000.0);
  OnsetRun run{{}, false};
  if (trigger) {
    for (int t = 0; t < 3; ++t) chain.RaiseTrigger();  // three detections, one freeze
  }
  for (int b = 0; b < 130; ++b) {
    const std::string out = chain.Round(noise.Next());
    if (b == 0) run.flag_after_first_block = chain.Triggered();
    run.level_after.push_back(ScoreOf(out, 9, 7).levels[0]);
  }
  return run;
}

TEST(BeamformingNodeBlocks, TriggerFreezesTheBackgroundForOneHundredBlocks) {
  const OnsetRun frozen = NoiseOnset(true), free = NoiseOnset(false);
  EXPECT_FALSE(frozen.flag_after_first_block);
  // Frozen: the 20 dB step stays above the background for the 800 ms hold.
  const int16_t early = frozen.level_after[10];
  EXPECT_GT(early, 1500);
  for (int b = 10; b < 98; ++b) EXPECT_GT(frozen.level_after[b], early - 100) << "block " << b;
  // Free: the background climbs toward the new noise and the level falls.
  EXPECT_LT(free.level_after[95], frozen.level_after[95] - 150);
  // After the hold the frozen run falls too.
  EXPECT_LT(frozen.level_after[129], frozen.level_after[95]);
}

// The application's queue while nobody reads it: emptied once it holds more
// than 100 blocks while the chain waits for the wake word, never while it
// listens; back to waiting, flushing is on again from the next block.
TEST(BeamformingNodeBlocks, FlushingFollowsTheChainState) {
  Chain chain(cantorix::LINEAR_4MIC_1BEAM, false);
  ASSERT_TRUE(chain.Start());
  NoiseBlocks noise(kInputChannels, 300.0, 11);
  // The count once the head has handed over every block and the node has
  // stored the last one (the same count twice, 20 ms apart): a count seen on
  // the way up to a flush is not the answer.
  const auto wait_for_queue = [&](size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (chain.HeadDrained() && chain.ApplicationQueue() == n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (chain.ApplicationQueue() == n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return chain.ApplicationQueue();
  };
  chain.facade().SetChainState(cantorix::LISTENING);
  for (int b = 0; b < 150; ++b) chain.Push(noise.Next());
  EXPECT_EQ(wait_for_queue(150), 150u);
  chain.facade().SetChainState(cantorix::WAIT_TRIGGER);
  chain.Push(noise.Next());
  EXPECT_EQ(wait_for_queue(1), 1u);
  // 1 + 150 more: emptied when the 102nd finds 101 waiting, 50 remain.
  for (int b = 0; b < 150; ++b) chain.Push(noise.Next());
  EXPECT_EQ(wait_for_queue(50), 50u);
  chain.facade().SetChainState(cantorix::LISTENING_WITH_AEC);
  for (int b = 0; b < 100; ++b) chain.Push(noise.Next());
  EXPECT_EQ(wait_for_queue(150), 150u);
}

}  // namespace
