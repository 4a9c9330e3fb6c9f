// PulseCollectorNode against a private PulseAudio server whose pipe sources
// the test feeds with the known per-channel signal.
#include <cantorix/pulse_collector_node.h>
#include <gtest/gtest.h>

#include <memory>

#include "signal_check.h"

namespace {

using capture_test::ExpectTestSignal;
using capture_test::LogCapture;
using capture_test::OneNodeChain;
using capture_test::PipeFeeder;
using capture_test::PulseTestServer;
using std::chrono::milliseconds;

// The fixture starts a private server with four pipe sources of 8, 2 and 6 channels at 48000 Hz,
// plus one of 8 channels at 44100 Hz, and each test fails at once if the server does not start.
class PulseCollectorNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start({{"src8", 8, 48000}, {"src2", 2, 48000}, {"src6", 6, 48000}, {"src8_44k", 8, 44100}}),
              "");
  }
  // Feeds a source at real-time pace for the rest of the test.
  void Feed(const std::string& source, int channels) {
    // Feeders are kept in the fixture so they go on writing until TearDown.
    feeders_.emplace_back(new PipeFeeder(server_.FifoOf(source), channels, 48000));
    feeders_.back()->StartRealTime();
  }
  void TearDown() override {
    // Feeders are cleared before the server stops, so no writer is left running against a server
    // that has gone.
    feeders_.clear();
    server_.Stop();
  }
  bool WaitForSourceOutput(const std::string& text) {
    // The fixture waits up to 200 polls, 10 ms apart (about 2 s), for the cork state to show in
    // the source-output listing.
    for (int i = 0; i < 200; ++i) {
      if (server_.Pactl("list source-outputs").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  PulseTestServer server_;
  std::vector<std::unique_ptr<PipeFeeder>> feeders_;
};

TEST_F(PulseCollectorNodeTest, EightChannelSourceGivesItsSignalPerChannelWithoutLosingFrames) {
  Feed("src8", 8);
  // One source is read twice, first planar and then interleaved, and each pass uses its own
  // LogCapture so Contains sees only that pass's lines.
  for (bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "planar");
    LogCapture log;
    std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create("src8", 48000, interleaved));
    OneNodeChain chain(node.get());
    ASSERT_TRUE(chain.Start()) << log.All();
    EXPECT_TRUE(log.Contains("pulseaudio context connected to the server."));
    EXPECT_TRUE(log.Contains("The source's original info: name: src8, rate: 48000, format: float32le, channels:8"));
    EXPECT_TRUE(log.Contains("The source's negotiated info: name: src8, rate: 48000, format: float32le, channels:8, "
                             "flat volume: "));
    EXPECT_TRUE(log.Contains("Connected to PulseAudio server."));
    EXPECT_TRUE(log.Contains("PulseCollectorNode input: channels 8 rate 48000, output: channels 8 rate 16000"));
    EXPECT_TRUE(log.Contains("PulseCollectorNode thread started."));
    EXPECT_NE(server_.Pactl("list source-outputs").find("cantorix recording"), std::string::npos);
    // Sixty blocks of 2048 bytes (128 frames x 8 channels x 2 bytes) must arrive, and the first 10
    // are dropped so the signal check runs after the filter's start-up.
    auto blocks = chain.Take(60);
    ASSERT_EQ(blocks.size(), 60u);
    for (const std::string& b : blocks) ASSERT_EQ(b.size(), 2048u);
    blocks.erase(blocks.begin(), blocks.begin() + 10);
    ExpectTestSignal(blocks, 8, 8, interleaved);
    chain.Stop();
    EXPECT_TRUE(log.Contains("PulseCollectorNode thread joined."));
  }
}

TEST_F(PulseCollectorNodeTest, NarrowSourcesAreWidenedToEightAndDefaultNamesPickTheDefaultSource) {
  Feed("src8", 8);
  Feed("src2", 2);
  struct Case {
    std::string name;
    std::string found;
    int captured;
  };
  // Each case gives the name asked for, the source the negotiated log must name, and how many
  // channels carry signal: "default" and the empty name both end up on src8, while src2's two
  // channels are delivered in eight-channel blocks.
  for (const Case& c : std::vector<Case>{{"src2", "src2", 2}, {"default", "src8", 8}, {"", "src8", 8}}) {
    SCOPED_TRACE("source '" + c.name + "'");
    LogCapture log;
    std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create_48Kto16K(c.name, 7, false));
    OneNodeChain chain(node.get());
    ASSERT_TRUE(chain.Start()) << log.All();
    EXPECT_TRUE(log.Contains("The source's negotiated info: name: " + c.found + ","));
    auto blocks = chain.Take(40);
    ASSERT_EQ(blocks.size(), 40u);
    blocks.erase(blocks.begin(), blocks.begin() + 10);
    ExpectTestSignal(blocks, 8, c.captured, false);
  }
}

TEST_F(PulseCollectorNodeTest, StartFailuresLogTheirLinesAndLeaveNothingBehind) {
  struct Case {
    std::string source;
    int rate_hz;
    std::vector<std::string> lines;
  };
  // Each case fails at a different step, the wrong rate asked, a source fixed at 44100 Hz, a
  // six-channel source, or an unknown name, and each names the log lines that step must write.
  const std::vector<Case> cases = {
      {"src8", 44100, {"PulseCollectorNode: only supports 48000 input sample rate for now! "}},
      {"src8_44k", 48000,
       {"PulseCollectorNode the sample rate can not be negotiated, it's fixed to 48000 for now!",
        "PulseCollectorNode it's for bypassing the resamplers inside PulseAudio since we have builtin resampler in "
        "this node.",
        "PulseCollectorNode please configure PulseAudio to work at a default 48000 sample rate."}},
      {"src6", 48000, {"Initialize RingBuffer failed, buffer size should be power of 2."}},
      {"no_such_source", 48000, {"Get source's info failed!"}}};
  // The thread count is taken once before all cases, so every failed start and stop must bring it
  // back to the same number.
  const int threads_before = cantorix_test::ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    LogCapture log;
    std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create(c.source, c.rate_hz, 0, false));
    OneNodeChain chain(node.get());
    EXPECT_FALSE(chain.Start());
    for (const std::string& line : c.lines) EXPECT_TRUE(log.Contains(line)) << log.All();
    EXPECT_FALSE(log.Contains("PulseCollectorNode thread started."));
    chain.Stop();
    EXPECT_EQ(cantorix_test::ThreadCountAfterJoins(threads_before), threads_before);
    // No record stream may stay on the server after a failed start.
    EXPECT_EQ(server_.Pactl("list short source-outputs"), "");
  }
}

TEST_F(PulseCollectorNodeTest, NoServerFailsTheStart) {
  // Stopping the server before the start leaves the node nothing to connect to, and the log must
  // then name pa_context_connect.
  server_.Stop();
  LogCapture log;
  std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create("src8", 48000, false));
  OneNodeChain chain(node.get());
  EXPECT_FALSE(chain.Start());
  EXPECT_TRUE(log.Contains("pa_context_connect") ) << log.All();
}

TEST_F(PulseCollectorNodeTest, PauseCorksTheStreamAndResumeUncorksIt) {
  Feed("src8", 8);
  std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create("src8", 48000, false));
  // A pause before any start is expected to do nothing, since the next check needs the stream to
  // come up uncorked.
  node->Pause();  // before the start: nothing to cork
  OneNodeChain chain(node.get());
  ASSERT_TRUE(chain.Start());
  ASSERT_TRUE(WaitForSourceOutput("Corked: no"));
  ASSERT_FALSE(chain.Pop().empty());
  node->Pause();
  // Pause is called twice in a row, and the stream must still reach the corked state.
  node->Pause();
  ASSERT_TRUE(WaitForSourceOutput("Corked: yes"));
  // Blocks already in flight are drained in 100 ms steps (at most 20) before the 200 ms window
  // that must bring none.
  chain.CountUntilQuiet(milliseconds(100), 20);  // what was on its way
  EXPECT_EQ(chain.CountFor(milliseconds(200)), 0);
  node->Resume();
  ASSERT_TRUE(WaitForSourceOutput("Corked: no"));
  // 300 ms at 16 kHz is about 37 blocks, so more than 10 shows that capture has resumed.
  EXPECT_GT(chain.CountFor(milliseconds(300)), 10);
}

TEST_F(PulseCollectorNodeTest, StopAndStartAgainRecordsAgain) {
  Feed("src8", 8);
  std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create("src8", 48000, false));
  OneNodeChain chain(node.get());
  // The same node and chain start twice, since OneNodeChain::Stop joins and clears its started
  // flag, and each run must deliver the signal and leave no stream behind.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(chain.Start());
    auto blocks = chain.Take(30);
    ASSERT_EQ(blocks.size(), 30u);
    blocks.erase(blocks.begin(), blocks.begin() + 10);
    ExpectTestSignal(blocks, 8, 8, false);
    chain.Stop();
    EXPECT_EQ(server_.Pactl("list short source-outputs"), "");
  }
}

TEST_F(PulseCollectorNodeTest, AServerThatDiesMidRunIsLogged) {
  // SIGKILL runs first, and the SIGTERM pass restarts the server because the first pass stopped
  // it.
  for (int signal_number : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    if (signal_number != SIGKILL) {
      ASSERT_EQ(server_.Start({{"src8", 8, 48000}}), "");  // the first run killed it
    }
    LogCapture log;
    std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create("src8", 48000, false));
    OneNodeChain chain(node.get());
    ASSERT_TRUE(chain.Start()) << log.All();
    // The loss line must be absent before the server is stopped, so that the wait below can only
    // match a line the stop caused.
    EXPECT_FALSE(log.Contains("PulseCollectorNode lost the sound server: "));
    server_.Stop(signal_number);
    EXPECT_TRUE(log.WaitFor("PulseCollectorNode lost the sound server: ", std::chrono::seconds(10))) << log.All();
    EXPECT_TRUE(log.WaitFor("PulseCollectorNode record stream failed: ", std::chrono::seconds(10))) << log.All();
    chain.Stop();
    EXPECT_TRUE(log.Contains("PulseCollectorNode thread joined."));
  }
}

// With nobody reading the ring (the worker is not running), a burst longer
// than the ring overflows it, and the loss is reported on standard output.
TEST_F(PulseCollectorNodeTest, BurstBeyondTheRingReportsTheLostSamples) {
  // OnStartThread is called directly and no worker thread runs, so nothing drains the ring while
  // the burst arrives.
  std::unique_ptr<cantorix::PulseCollectorNode> node(cantorix::PulseCollectorNode::Create("src8", 48000, false));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(node->OnStartThread());
  PipeFeeder burst(server_.FifoOf("src8"), 8, 48000);
  ASSERT_TRUE(burst.Burst(1.5));
  // Time for the server to pass the burst on: under a sanitizer on a loaded
  // machine it takes well over the half second it takes alone.
  std::this_thread::sleep_for(milliseconds(2000));
  // OnJoinThread ends the stream before stdout capture stops, so the loss report, if printed, is
  // in the captured text.
  EXPECT_TRUE(node->OnJoinThread());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("collector: write lost "), std::string::npos) << out;
}

}  // namespace
