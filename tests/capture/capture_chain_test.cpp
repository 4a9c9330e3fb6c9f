// The capture nodes as heads of a real chain run through the facade: a
// selector below them picks channels, the application listens, pauses and
// resumes through the facade.
#include <cantorix/alsa_collector_node.h>
#include <cantorix/cantorix.h>
#include <cantorix/pulse_collector_node.h>
#include <cantorix/selector_node.h>
#include <gtest/gtest.h>

#include <memory>

#include "alsa_test_config.h"
#include "signal_check.h"

namespace {

using std::chrono::milliseconds;

// Splits joined 128-frame blocks back into blocks.
std::vector<std::string> Blocks(const std::string& joined, std::size_t block_bytes) {
  // The loop takes a block only while a whole one remains, so a trailing partial block is dropped:
  // 25600 bytes cut at 512 give 50 blocks and 25700 bytes still give 50.
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i + block_bytes <= joined.size(); i += block_bytes) blocks.push_back(joined.substr(i, block_bytes));
  return blocks;
}

TEST(CaptureChain, AlsaHeadThroughSelectorToTheApplication) {
  // The facade receives this flag in Start, and the test sets it with a release store just before
  // Stop.
  bool stop = false;
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
  std::unique_ptr<cantorix::AlsaCollectorNode> alsa(cantorix::AlsaCollectorNode::Create("array8", 0, false));
  // Planar from the capture node (the selector takes only planar); channels 6
  // and 1, in that order, interleaved to the application.
  std::unique_ptr<cantorix::SelectorNode> selector(cantorix::SelectorNode::Create({6, 1}, true));
  // The selector reads from the ALSA node, which the facade registers as the chain head, while the
  // selector is registered as the output node, so Listen returns the selector's two interleaved
  // channels.
  selector->Uplink(alsa.get());
  facade->RegisterChainByHead(alsa.get());
  facade->RegisterOutputNode(selector.get());
  ASSERT_TRUE(facade->Start(&stop));
  EXPECT_EQ(facade->GetNumOutputChannels(), 2);
  EXPECT_EQ(facade->GetNumOutputRate(), 16000);
  // This first read is thrown away so that the fit below sees only samples after the decimation
  // filter has settled.
  facade->Listen(100);  // the filter's start-up
  const std::string audio = facade->Listen(400);
  // 400 ms at 16000 Hz is 6400 frames, or 50 blocks of 128 frames, and 2 channels of 2 bytes each
  // make 50 x 128 x 2 x 2 = 25600 bytes.
  ASSERT_EQ(audio.size(), 50u * 128 * 2 * 2);
  const auto channels = capture_test::Channels(Blocks(audio, 128 * 2 * 2), 2, true);
  // Each output index is paired with the source channel it should carry, and the expected tone is
  // 250 Hz times (channel + 1): output 0 from channel 6 fits 1750 Hz and output 1 from channel 1
  // fits 500 Hz.
  for (const auto& [index, source_channel] : std::vector<std::pair<int, int>>{{0, 6}, {1, 1}}) {
    const auto fit = capture_test::FitSine(channels[index], 250.0 * (source_channel + 1), 16000.0);
    // The expected amplitude is a quarter of full scale, about 8192, within 20 counts, and the
    // small residual bound catches any lost or repeated frame.
    EXPECT_NEAR(fit.amplitude, 0.25 * 32767, 20.0) << index;
    EXPECT_LT(fit.residual_rms, 2.0) << index;
  }
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  EXPECT_TRUE(facade->Stop());
}

TEST(CaptureChain, FacadePauseCorksThePulseHeadAndResumeUncorksIt) {
  capture_test::PulseTestServer server;
  // Start reports success with an empty string, which this assertion depends on.
  ASSERT_EQ(server.Start({{"src8", 8, 48000}}), "");
  bool stop = false;
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
  std::unique_ptr<cantorix::PulseCollectorNode> pulse(cantorix::PulseCollectorNode::Create("src8", 48000, false));
  facade->RegisterChainByHead(pulse.get());
  // The Pulse node is both head and output node, so Listen reads its planar blocks with no node in
  // between.
  facade->RegisterOutputNode(pulse.get());
  ASSERT_TRUE(facade->Start(&stop));
  capture_test::PipeFeeder feeder(server.FifoOf("src8"), 8, 48000);
  feeder.StartRealTime();
  // 80 ms at 16 kHz is 1280 frames, which is 10 blocks of 2048 bytes each (128 frames x 8 channels
  // x 2 bytes).
  EXPECT_EQ(facade->Listen(80).size(), 10u * 2048);

  // The lambda polls the server's source-output list up to 200 times, 10 ms apart, so it waits
  // about 2 s for the given cork state before it returns false.
  const auto corked = [&](const char* state) {
    for (int i = 0; i < 200; ++i) {
      if (server.Pactl("list source-outputs").find(state) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  };
  facade->Pause();
  EXPECT_TRUE(corked("Corked: yes"));
  facade->Resume();
  EXPECT_TRUE(corked("Corked: no"));
  EXPECT_EQ(facade->Listen(80).size(), 10u * 2048);
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  EXPECT_TRUE(facade->Stop());
  // An empty short listing shows that Stop left no record stream on the server.
  EXPECT_EQ(server.Pactl("list short source-outputs"), "");
}

TEST(CaptureChain, AFailingCaptureHeadFailsTheFacadeStart) {
  bool stop = false;
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
  // The facade start with this "stereo" device is expected to fail, and the thread count must come
  // back to its earlier value once joins are done, so no capture thread outlives the failure.
  std::unique_ptr<cantorix::AlsaCollectorNode> alsa(cantorix::AlsaCollectorNode::Create("stereo", 0, false));
  facade->RegisterChainByHead(alsa.get());
  facade->RegisterOutputNode(alsa.get());
  const int threads_before = cantorix_test::ThreadCount();
  EXPECT_FALSE(facade->Start(&stop));
  EXPECT_EQ(cantorix_test::ThreadCountAfterJoins(threads_before), threads_before);
}

}  // namespace
