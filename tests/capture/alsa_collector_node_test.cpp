// AlsaCollectorNode against our timer-paced test PCM (and once through the
// stock PulseAudio plugin into a private server).
#include <cantorix/alsa_collector_node.h>
#include <gtest/gtest.h>

#include <memory>

#include "alsa_test_config.h"
#include "signal_check.h"
#include "support/open_descriptors.h"
#include "support/unmakeable_threads.h"

namespace {

using capture_test::ExpectTestSignal;
using capture_test::LogCapture;
using capture_test::OneNodeChain;
using std::chrono::milliseconds;

TEST(AlsaCollectorNode, DeliversEightChannelsPlanarOrInterleavedWithoutLosingFrames) {
  for (bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "planar");
    LogCapture log;
    std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8", 3, interleaved));
    OneNodeChain chain(node.get());
    ASSERT_TRUE(chain.Start()) << log.All();
    // The start opened the device with periods of 480 frames; the worker
    // still cuts 384-frame blocks.
    EXPECT_TRUE(log.Contains("Sample rate is  48000"));
    EXPECT_TRUE(log.Contains("Chunk size is 480"));
    EXPECT_TRUE(log.Contains("Initialize RingBuffer successed. "));
    EXPECT_TRUE(log.Contains("AlsaCollectorNode thread started."));
    auto blocks = chain.Take(60);
    ASSERT_EQ(blocks.size(), 60u);
    for (const std::string& b : blocks) ASSERT_EQ(b.size(), 2048u);
    blocks.erase(blocks.begin(), blocks.begin() + 6);  // the filter's start-up
    ExpectTestSignal(blocks, 8, 8, interleaved);
    chain.Stop();
    EXPECT_TRUE(log.Contains("AlsaCollectorNode thread joined."));
    EXPECT_TRUE(log.Contains("Clean up!"));
  }
}

TEST(AlsaCollectorNode, FactoryIntegersChangeNothing) {
  std::unique_ptr<cantorix::AlsaCollectorNode> a(cantorix::AlsaCollectorNode::Create("array8", 44100, false));
  std::unique_ptr<cantorix::AlsaCollectorNode> b(cantorix::AlsaCollectorNode::Create("array8", -1, 2, false));
  for (cantorix::AlsaCollectorNode* node : {a.get(), b.get()}) {
    OneNodeChain chain(node);
    ASSERT_TRUE(chain.Start());
    EXPECT_EQ(chain.Pop().size(), 2048u);
  }
}

TEST(AlsaCollectorNode, DevicesThatCannotServeFailTheStartAndLeaveNothingRunning) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"array8_44k", "Sample rate not support 48000"},
      {"stereo", "Cannot set channels "},
      {"no_such_device", "Unable to open PCM device: "}};
  const int threads_before = cantorix_test::ThreadCount();
  for (const auto& [device, line] : cases) {
    SCOPED_TRACE(device);
    LogCapture log;
    std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create(device, 0, false));
    OneNodeChain chain(node.get());
    EXPECT_FALSE(chain.Start());
    EXPECT_TRUE(log.Contains(line)) << log.All();
    EXPECT_FALSE(log.Contains("AlsaCollectorNode thread started."));
    chain.Stop();
    EXPECT_EQ(cantorix_test::ThreadCountAfterJoins(threads_before), threads_before);
  }
}

TEST(AlsaCollectorNode, ACaptureThreadThatCannotBeMadeFailsTheStartAndClosesTheDevice) {
  LogCapture log;
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8", 0, false));
  OneNodeChain chain(node.get());
  const int descriptors_before = cantorix_test::OpenDescriptorCount();
  {
    cantorix_test::ThreadsUnmakeable no_threads;
    bool started = true;
    EXPECT_NO_THROW(started = chain.Start());
    EXPECT_FALSE(started);
  }
  EXPECT_TRUE(log.Contains("AlsaCollectorNode cannot make its capture thread: Resource temporarily unavailable"))
      << log.All();
  chain.Stop();
  EXPECT_EQ(cantorix_test::OpenDescriptorCount(), descriptors_before);

  // Threads can be made again: the same node captures, and its stop closes
  // the one device it opened.
  ASSERT_TRUE(chain.Start()) << log.All();
  EXPECT_EQ(chain.Pop().size(), 2048u);
  chain.Stop();
  EXPECT_EQ(cantorix_test::OpenDescriptorCount(), descriptors_before);
}

TEST(AlsaCollectorNode, OverrunIsLoggedAndCaptureGoesOn) {
  LogCapture log;
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8_overrun", 0, false));
  OneNodeChain chain(node.get());
  ASSERT_TRUE(chain.Start());
  ASSERT_TRUE(log.WaitFor("Overrun Error", milliseconds(3000)));
  // Capture recovered: blocks of the signal keep coming (the plugin overruns
  // again half a second into each run).
  EXPECT_GT(chain.CountFor(milliseconds(300)), 20);
  EXPECT_FALSE(log.Contains("Read Error: "));
}

TEST(AlsaCollectorNode, PauseAndResumeOnlyLog) {
  LogCapture log;
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8", 0, 0, false));
  OneNodeChain chain(node.get());
  ASSERT_TRUE(chain.Start());
  node->Pause();
  EXPECT_TRUE(log.Contains("AlsaCollectorNode pause"));
  EXPECT_FALSE(chain.Pop().empty());
  node->Resume();
  EXPECT_TRUE(log.Contains("AlsaCollectorNode resume"));
}

TEST(AlsaCollectorNode, StopAndStartAgainCapturesAgain) {
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8", 0, false));
  OneNodeChain chain(node.get());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(chain.Start());
    auto blocks = chain.Take(30);
    ASSERT_EQ(blocks.size(), 30u);
    blocks.erase(blocks.begin(), blocks.begin() + 6);
    ExpectTestSignal(blocks, 8, 8, false);
    chain.Stop();
  }
}

TEST(AlsaCollectorNode, DeviceErrorEndsCaptureIntoPacedSilence) {
  LogCapture log;
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8_dies", 0, false));
  OneNodeChain chain(node.get());
  ASSERT_TRUE(chain.Start());
  ASSERT_TRUE(log.WaitFor("AlsaCollectorNode capture ended, delivering silence until the chain stops.",
                          milliseconds(3000)))
      << log.All();
  EXPECT_TRUE(log.Contains("Read Error: "));
  chain.CountFor(milliseconds(50));  // what was captured before the end
  // About one block per 8 ms, not a real-time thread spinning.
  const int blocks = chain.CountFor(milliseconds(400));
  EXPECT_GT(blocks, 20);
  EXPECT_LT(blocks, 80);
  const std::string block = chain.Pop();
  EXPECT_EQ(block, std::string(2048, '\0'));
}

// A device whose clock stops neither delivers nor wakes its reader again: the
// node just waits (no silence filler, no error), and the stop still returns.
TEST(AlsaCollectorNode, AStalledDeviceCannotHoldUpTheStop) {
  LogCapture log;
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("array8_stalls", 0, false));
  OneNodeChain chain(node.get());
  ASSERT_TRUE(chain.Start()) << log.All();
  // What the device captured up to its stall; a device that never stalls
  // keeps delivering and fails below.
  EXPECT_GT(chain.CountUntilQuiet(milliseconds(300), 10), 5);
  EXPECT_EQ(chain.CountFor(milliseconds(300)), 0);
  const auto stop_began = std::chrono::steady_clock::now();
  chain.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, milliseconds(1500));
  EXPECT_TRUE(log.Contains("AlsaCollectorNode thread joined."));
  EXPECT_FALSE(log.Contains("capture ended")) << log.All();
  EXPECT_FALSE(log.Contains("Read Error")) << log.All();
}

TEST(AlsaCollectorNode, RecordsThroughTheStockPulsePluginFromATestServer) {
  capture_test::PulseTestServer server;
  ASSERT_EQ(server.Start({{"src8", 8, 48000}}), "");
  capture_test::PipeFeeder feeder(server.FifoOf("src8"), 8, 48000);
  feeder.StartRealTime();
  LogCapture log;
  std::unique_ptr<cantorix::AlsaCollectorNode> node(cantorix::AlsaCollectorNode::Create("pulse_test", 0, false));
  OneNodeChain chain(node.get());
  ASSERT_TRUE(chain.Start()) << log.All();
  auto blocks = chain.Take(100);
  ASSERT_EQ(blocks.size(), 100u);
  // Pick a stretch after the start-up where the stream runs steadily.
  blocks.erase(blocks.begin(), blocks.begin() + 40);
  ExpectTestSignal(blocks, 8, 8, false);
  chain.Stop();
  feeder.Stop();
}

}  // namespace
