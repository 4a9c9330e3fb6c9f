// The hotword-engine keyword nodes in a running chain, stopped and started
// many times while cycles run: every stop releases the engine's detectors
// and model while the worker may be inside a detector run, every start
// loads them again. Run under AddressSanitizer and ThreadSanitizer (label
// "threaded"). The head serves speech unpaced, so the detector is busy
// whenever a stop comes.
#include <gtest/gtest.h>

#include <cantorix/cantorix.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driven_ostrel.h"
#include "tests/chain/log_capture.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using cantorix_test::BeamformingFormatHead;

constexpr int kRounds = 12;

// Wake-word speech in channel 0 (and in every beam of a multi-beam input),
// a direction in the score channel.
std::vector<std::string> SpeechBlocks(int channels) {
  const std::vector<std::int16_t> stream = cantorix_test::CorpusStream();
  std::vector<std::string> out;
  const std::vector<std::int16_t> score = cantorix_test::ScoreChannel(-60);
  for (std::size_t at = 0; at + 128 <= stream.size() && out.size() < 1000; at += 128) {
    const std::vector<std::int16_t> beam(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                         stream.begin() + static_cast<std::ptrdiff_t>(at + 128));
    std::vector<std::vector<std::int16_t>> block(static_cast<std::size_t>(channels), beam);
    block.back() = score;
    out.push_back(cantorix_test::PlanarBlock(block));
  }
  return out;
}

template <class Node>
void StopAndStartWhileCyclesRun(Node& kws, int channels) {
  cantorix_test::LogCapture log;
  BeamformingFormatHead head(channels);
  kws.Uplink(&head);
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
  facade->RegisterChainByHead(&head);
  facade->RegisterOutputNode(&kws);
  facade->RegisterHotwordDetectionNode(&kws);
  facade->RegisterDirectionManagerNode(&kws);
  const std::vector<std::string> blocks = SpeechBlocks(channels);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> run_ms(0, 60);
  bool stop = false;
  for (int round = 0; round < kRounds; ++round) {
    head.PushAll(blocks);
    ASSERT_TRUE(facade->Start(&stop)) << "round " << round;
    EXPECT_TRUE(kws.HoldsModel());
    // The application asks while the worker records.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_ms(rng));
    while (std::chrono::steady_clock::now() < until) {
      kws.HotwordDetected();
      kws.GetDirection();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(facade->Stop());
    EXPECT_FALSE(kws.HoldsModel());
  }
  EXPECT_EQ(kRounds, log->Count(cantorix_test::kInfo, "Finish init Ostrel Hotword."));
}

class OstrelKwsChain : public ::testing::Test {
 protected:
  void SetUp() override { cantorix_test::EnrolWakeWordModel(dir.path()); }
  std::string ModelDir() const { return (dir.path() / "hey_cantorix").string(); }

  personal_fixture::TempDir dir{"ostrel-kws-chain"};
  kws_test::TestClock clock;
};

TEST_F(OstrelKwsChain, SingleBeamNodeStopsAndStartsWhileCyclesRun) {
  kws_test::DrivenOstrel1b kws(ModelDir(), 0.36f, false, clock.Function());
  StopAndStartWhileCyclesRun(kws, 3);
}

TEST_F(OstrelKwsChain, ManualBeamNodeStopsAndStartsWhileCyclesRun) {
  kws_test::DrivenOstrelManBeam kws(ModelDir(), 0.36f, false, true, clock.Function());
  ASSERT_TRUE(kws.SetBeamNum(3));  // before the first start: checked at start
  StopAndStartWhileCyclesRun(kws, 9);
}

}  // namespace
