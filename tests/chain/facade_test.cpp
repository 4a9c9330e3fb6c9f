// The facade with real chains of test nodes: reads, hotword and direction
// questions, voice activity and its error lines.

#include <cantorix/cantorix.h>

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "log_capture.h"
#include "test_nodes.h"
#include "tests/support/realtime_thread.h"

using namespace cantorix_test;
using cantorix::Cantorix;
using Clock = std::chrono::steady_clock;

namespace {

// Wall time since the given point in fractional milliseconds, taken on the steady clock so that
// clock adjustments cannot push a timing bound over or under.
double ElapsedMs(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// head (fed by the test, 8 ms blocks of 2 samples) -> tail
// The test's thread runs like the chain's (SCHED_RR): the bounds on how long
// a read waits hold on a loaded machine.
class FacadeTest : public testing::Test {
 protected:
  // The real-time check comes first: if the thread cannot run at SCHED_RR, the test ends here
  // before any chain is built.
  void SetUp() override {
    ASSERT_TRUE(realtime.ok());
    facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));
    // At 250 Hz an 8 ms block holds 250 * 8 / 1000 = 2 samples, exactly the pair BlockOf builds in
    // PushBlocks and Expected.
    head.Configure(8, 250, 1, false);  // 2 frames per block: small exact blocks
    tail.Uplink(&head);
    facade->RegisterChainByHead(&head);
    facade->RegisterOutputNode(&tail);
  }
  // The stop flag is set before Stop so that any read still waiting sees it. Stop's result is
  // ignored because some tests have already stopped the chain themselves.
  void TearDown() override {
    SetFlag(&stop, true);
    facade->Stop();
  }
  // Block i holds the samples i and -i, so every block's bytes differ and Expected can rebuild
  // them exactly. The wait polls every 1 ms until the head has handed on every pushed block, so a
  // read that follows finds them in the chain. It has no timeout.
  void PushBlocks(int first, int count) {
    for (int i = first; i < first + count; ++i) head.Push(BlockOf({static_cast<int16_t>(i), static_cast<int16_t>(-i)}));
    while (head.Served() < first + count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The same bytes as PushBlocks pushed, joined in order; for example, Expected(3, 2) is blocks 3
  // and 4.
  std::string Expected(int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i) out += BlockOf({static_cast<int16_t>(i), static_cast<int16_t>(-i)});
    return out;
  }
  // The log capture is constructed before the facade and destroyed after it, so it also holds
  // lines logged by Create and by the facade's teardown.
  RealTimeThread realtime;
  LogCapture log;
  // This flag is handed to Start and is written only through SetFlag.
  bool stop = false;
  std::unique_ptr<Cantorix> facade;
  FeedHeadNode head;
  PassNode tail{"tail"};
};

}  // namespace

// Even before anything is registered, the shared record exists with its defaults, and the output
// is reported as one channel at 16000 Hz.
TEST(FacadeRecord, FreshRecordReadsZero) {
  std::unique_ptr<Cantorix> facade(Cantorix::Create(cantorix::LOG_INFO));
  cantorix::ChainSharedData* data = facade->GetChainSharedDataPtr();
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->exit_flag);
  EXPECT_EQ(data->chain_state, cantorix::WAIT_TRIGGER);
  EXPECT_FALSE(data->vad_node_present);
  EXPECT_FALSE(data->vad_active);
  EXPECT_FALSE(data->hotword_triggered);
  EXPECT_EQ(facade->GetNumOutputChannels(), 1);
  EXPECT_EQ(facade->GetNumOutputRate(), 16000);
}

// Each facade call made without the registrations it needs must log its own error line exactly
// once and return a neutral value.
TEST(FacadeErrors, MissingRegistrationsLogTheirLineAndReturnNeutralValues) {
  LogCapture log;
  std::unique_ptr<Cantorix> facade(Cantorix::Create(cantorix::LOG_DEBUG));
  bool stop = false;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* line;
  };
  const Case cases[] = {
      {"Start", [&] { EXPECT_FALSE(facade->Start(&stop)); }, "The head of the chain has not been registered."},
      {"Stop", [&] { EXPECT_FALSE(facade->Stop()); }, "The head of the chain has not been registered."},
      {"DetectHotword", [&] { EXPECT_EQ(facade->DetectHotword(), 0); },
       "The hotword detection node has not been registered."},
      {"DetectHotword(index)",
       [&] {
         // The failed call must leave the out argument untouched.
         int index = 77;
         EXPECT_EQ(facade->DetectHotword(index), "");
         EXPECT_EQ(index, 77);
       },
       "The hotword detection node has not been registered."},
      {"GetDirection", [&] { EXPECT_EQ(facade->GetDirection(), -1); },
       "The direction manager node of the chain has not been registered."},
      {"SetDirection", [&] { facade->SetDirection(90); },
       "The direction manager node of the chain has not been registered."},
      {"GetVad", [&] { EXPECT_FALSE(facade->GetVad()); }, "vad node is not present."},
      {"Listen", [&] { EXPECT_EQ(facade->Listen(100), ""); }, "The output node has not been registered."},
      {"ListenToSilence", [&] { EXPECT_EQ(facade->ListenToSilence(10, 10), ""); },
       "The output node has not been registered."},
  };
  // The log is cleared before each case, so the count covers only that call, and the trace names
  // the failing case.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log->Clear();
    k.call();
    EXPECT_EQ(log->Count(kError, k.line), 1);
  }
  // With a head but no output node.
  PassNode head("head");
  // With a head but no output node, Start fails before starting the head, and Stop then returns
  // true with nothing to join.
  facade->RegisterChainByHead(&head);
  log->Clear();
  EXPECT_FALSE(facade->Start(&stop));
  EXPECT_TRUE(log->Has(kError, "The output node has not been registered."));
  EXPECT_EQ(head.starts, 0);
  EXPECT_TRUE(facade->Stop());  // never started: nothing changes
  EXPECT_EQ(head.joins, 0);
}

// A duration is turned into whole blocks, rounding up: 20 ms of 8 ms blocks is 2.5, so 3 blocks,
// and 16 ms is exactly 2. Zero and negative durations return empty without using up a block.
// Listen() with no argument reads the one block left, and the reported rate is now the registered
// chain's 250 Hz.
TEST_F(FacadeTest, ListenReadsWholeBlocksRoundedUp) {
  ASSERT_TRUE(facade->Start(&stop));
  PushBlocks(0, 6);
  EXPECT_EQ(facade->Listen(20), Expected(0, 3));  // 20 ms of 8 ms blocks: 3
  EXPECT_EQ(facade->Listen(16), Expected(3, 2));
  EXPECT_EQ(facade->Listen(0), "");
  EXPECT_EQ(facade->Listen(-5), "");
  EXPECT_EQ(facade->Listen(), Expected(5, 1));
  EXPECT_EQ(facade->GetNumOutputChannels(), 1);
  EXPECT_EQ(facade->GetNumOutputRate(), 250);
}

// With five blocks already queued at the tail, the set flag makes the read return empty, and the
// queue keeps all five.
TEST_F(FacadeTest, StopFlagWinsOverQueuedBlocks) {
  ASSERT_TRUE(facade->Start(&stop));
  PushBlocks(0, 5);
  while (AppQueueSize(&tail) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SetFlag(&stop, true);
  EXPECT_EQ(facade->Listen(40), "");
  EXPECT_EQ(AppQueueSize(&tail), 5u);
}

// Listen(100) asks for 13 blocks (100 / 8 rounded up), but only 2 exist. It returns those two once
// the flag is set at about 300 ms, and the upper bound allows for the 100 ms check interval.
TEST_F(FacadeTest, ListenWaitsForTheStopFlagWhenBlocksRunOut) {
  ASSERT_TRUE(facade->Start(&stop));
  PushBlocks(0, 2);
  head.Finish();  // the capture ends, the chain runs on
  std::thread setter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SetFlag(&stop, true);
  });
  const auto begin = Clock::now();
  EXPECT_EQ(facade->Listen(100), Expected(0, 2));
  const double waited = ElapsedMs(begin);
  setter.join();
  EXPECT_GE(waited, 290);
  EXPECT_LT(waited, 600);  // the read looks at the flag every 100 ms
}

// Started without a stop flag and with nothing pushed, the one-block read can end only when the
// other thread stops the chain.
TEST_F(FacadeTest, ReadWithoutStopFlagEndsOnceTheChainIsStopped) {
  ASSERT_TRUE(facade->Start(nullptr));
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    facade->Stop();
  });
  EXPECT_EQ(facade->Listen(8), "");
  stopper.join();
}

// A second Start while the chain is running is refused, and the running chain still delivers. Once
// stopped, the chain starts again and reads the next block.
TEST_F(FacadeTest, StartingARunningChainIsRefusedAndItRunsOn) {
  ASSERT_TRUE(facade->Start(&stop));
  EXPECT_FALSE(facade->Start(&stop));
  EXPECT_TRUE(log->Has(kError, "The chain is already running."));
  PushBlocks(0, 1);
  EXPECT_EQ(facade->Listen(8), Expected(0, 1));
  EXPECT_TRUE(facade->Stop());
  ASSERT_TRUE(facade->Start(&stop));  // stopped: starts again
  PushBlocks(1, 1);
  EXPECT_EQ(facade->Listen(8), Expected(1, 1));
}

// When the tail's start fails, the head, which had started, is joined once, and the exit flag is
// left set. A later Start with a working tail succeeds and reads normally.
TEST_F(FacadeTest, FailedStartUndoesItself) {
  tail.start_result = false;
  EXPECT_FALSE(facade->Start(&stop));
  EXPECT_EQ(head.joins, 1);  // started and joined
  EXPECT_EQ(tail.joins, 0);  // failed: no stop hook
  EXPECT_TRUE(facade->GetChainSharedDataPtr()->exit_flag);
  tail.start_result = true;
  ASSERT_TRUE(facade->Start(&stop));
  PushBlocks(0, 1);
  EXPECT_EQ(facade->Listen(8), Expected(0, 1));
}

// While the chain is paused, the head takes blocks 0 to 2 but none reaches the tail's queue within
// 20 ms. After Resume, the first block read is block 3, so the paused blocks never arrive.
TEST_F(FacadeTest, PauseAndResumeActOnTheHead) {
  ASSERT_TRUE(facade->Start(&stop));
  facade->Pause();
  PushBlocks(0, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(AppQueueSize(&tail), 0u);
  facade->Resume();
  PushBlocks(3, 1);
  EXPECT_EQ(facade->Listen(8), Expected(3, 1));
}

// No Start is needed. A value outside the named states (7) is stored and logged as a number, and
// every captured line must come from cantorix.cpp.
TEST_F(FacadeTest, SetChainStateStoresAnyValueAndLogsIt) {
  facade->SetChainState(cantorix::LISTENING);
  EXPECT_TRUE(log->Has(kInfo, "ChainState changed to 2"));
  facade->SetChainState(static_cast<cantorix::ChainState>(7));
  EXPECT_TRUE(log->Has(kInfo, "ChainState changed to 7"));
  EXPECT_EQ(static_cast<int>(facade->GetChainSharedDataPtr()->chain_state), 7);
  // If a file name had no '/', rfind would return npos, npos + 1 would wrap to 0, and the whole
  // name would be compared.
  for (const LogLine& line : log->Lines()) EXPECT_EQ(line.file.substr(line.file.rfind('/') + 1), "cantorix.cpp");
}

// head -> keyword node (tail): the hotword and direction questions.
class KeywordFacadeTest : public FacadeTest {
 protected:
  // The chain becomes head -> tail -> keyword. The keyword node replaces tail as the output and
  // also answers the hotword and direction questions.
  void SetUp() override {
    FacadeTest::SetUp();
    keyword.Uplink(&tail);
    facade->RegisterOutputNode(&keyword);
    facade->RegisterHotwordDetectionNode(&keyword);
    facade->RegisterDirectionManagerNode(&keyword);
  }
  KeywordNode keyword{"keyword"};
};

// Each question reads one block: the three DetectHotword() calls use blocks 0 to 2, and the string
// form returns block 3. A detection set with Detect(2) is returned once, and the next call gives 0
// again.
TEST_F(KeywordFacadeTest, DetectHotwordReadsOneBlockAndHandsOutADetectionOnce) {
  ASSERT_TRUE(facade->Start(&stop));
  PushBlocks(0, 5);
  EXPECT_EQ(facade->DetectHotword(), 0);
  keyword.Detect(2);
  EXPECT_EQ(facade->DetectHotword(), 2);
  EXPECT_EQ(facade->DetectHotword(), 0);
  keyword.Detect(0);
  int index = 5;
  EXPECT_EQ(facade->DetectHotword(index), Expected(3, 1));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(facade->Listen(8), Expected(4, 1));  // one block per question
}

// The direction is asked of the node directly, so the chain need not be running.
TEST_F(KeywordFacadeTest, DirectionIsAskedOfTheRegisteredNode) {
  keyword.SetDoa(135);
  EXPECT_EQ(facade->GetDirection(), 135);
  facade->SetDirection(10);  // accepted and ignored by keyword nodes
  EXPECT_EQ(facade->GetDirection(), 135);
}

// ticking head (8 ms) -> voice-activity node -> keyword node (tail); the
// test's thread at SCHED_RR as in FacadeTest.
class SilenceTest : public testing::Test {
 protected:
  // The chain is head -> vad -> keyword, with no hotword node. The ticking head makes 8 ms blocks
  // on its own at 16000 Hz, that is, 128 samples.
  void SetUp() override {
    ASSERT_TRUE(realtime.ok());
    facade.reset(Cantorix::Create(cantorix::LOG_DEBUG));
    vad.Uplink(&head);
    keyword.Uplink(&vad);
    facade->RegisterChainByHead(&head);
    facade->RegisterOutputNode(&keyword);
    facade->RegisterDirectionManagerNode(&keyword);
  }
  void TearDown() override {
    SetFlag(&stop, true);
    facade->Stop();
  }
  // 128 samples of 2 bytes each, matching the ticking head's 8 ms blocks at 16000 Hz.
  static constexpr std::size_t kBlockBytes = 128 * 2;
  RealTimeThread realtime;
  LogCapture log;
  bool stop = false;
  std::unique_ptr<Cantorix> facade;
  TickingHeadNode head{8, 16000, 1};
  VadNode vad{"vad"};
  KeywordNode keyword{"keyword"};
};

// The voice-activity node starts inactive, so the silence is timed from the first block: just over
// 300 ms, or about 300 / 8 = 37.5 whole blocks.
TEST_F(SilenceTest, EndsAfterTheSilenceTimeFromTheFirstSilentBlock) {
  ASSERT_TRUE(facade->Start(&stop));
  EXPECT_TRUE(facade->GetChainSharedDataPtr()->vad_node_present);
  EXPECT_FALSE(facade->GetVad());
  const auto begin = Clock::now();
  std::string audio = facade->ListenToSilence(300, 5000);
  const double took = ElapsedMs(begin);
  EXPECT_GT(took, 300);
  EXPECT_LT(took, 450);
  EXPECT_EQ(audio.size() % kBlockBytes, 0u);
  EXPECT_GE(audio.size() / kBlockBytes, 35u);  // about 300 / 8 blocks
  EXPECT_LE(audio.size() / kBlockBytes, 55u);
}

// The 30 ms sleep lets the voice-activity state reach the facade before GetVad. With voice
// throughout, only the 1000 ms maximum ends the read.
TEST_F(SilenceTest, EndsAtTheMaximumWhileVoiceGoesOn) {
  vad.active = true;
  ASSERT_TRUE(facade->Start(&stop));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(facade->GetVad());
  const auto begin = Clock::now();
  facade->ListenToSilence(300, 1000);
  const double took = ElapsedMs(begin);
  EXPECT_GT(took, 1000);
  EXPECT_LT(took, 1150);
}

// Timeline: voice until 200 ms, silence until 300 ms, voice until 400 ms, then silence. Only the
// last silence runs the full 300 ms, so the read ends at about 700 ms.
TEST_F(SilenceTest, SilenceIsTimedAgainWhenVoiceComesBack) {
  vad.active = true;
  ASSERT_TRUE(facade->Start(&stop));
  std::thread speaker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vad.active = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vad.active = true;  // back before the 300 ms of silence are over
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vad.active = false;
  });
  const auto begin = Clock::now();
  facade->ListenToSilence(300, 5000);
  const double took = ElapsedMs(begin);
  speaker.join();
  EXPECT_GT(took, 700);  // 400 ms until the last silence, then 300 ms of it
  EXPECT_LT(took, 850);
}

// The vector is static so that the capture-less lambda can reach it. The function must be called
// once per distinct direction, not once per block.
TEST_F(SilenceTest, DirectionFunctionSeesEveryChange) {
  static std::vector<int> seen;
  seen.clear();
  ASSERT_TRUE(facade->Start(&stop));
  keyword.SetDoa(40);
  std::thread turner([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    keyword.SetDoa(220);
  });
  facade->ListenToSilence([](int d) { seen.push_back(d); }, 250, 5000);
  turner.join();
  EXPECT_EQ(seen, (std::vector<int>{40, 220}));
}

// Registering nullptr removes the direction node. The read then logs one error line for every
// block it took, and the function is never called.
TEST_F(SilenceTest, WithoutDirectionNodeTheFunctionIsNeverCalled) {
  facade->RegisterDirectionManagerNode(nullptr);
  static int calls;
  calls = 0;
  ASSERT_TRUE(facade->Start(&stop));
  std::string audio = facade->ListenToSilence([](int) { ++calls; }, 100, 5000);
  EXPECT_EQ(calls, 0);
  const int blocks = static_cast<int>(audio.size() / kBlockBytes);
  EXPECT_EQ(log->Count(kError, "The direction manager node of the chain has not been registered."), blocks);
}

// With the stop flag already set, the read still lasts the silence time and returns empty, and the
// thread's CPU clock checks that it waited rather than spun.
TEST_F(SilenceTest, WithTheStopFlagSetItWaitsWithoutSpinning) {
  ASSERT_TRUE(facade->Start(&stop));
  SetFlag(&stop, true);
  timespec cpu0, cpu1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const auto begin = Clock::now();
  EXPECT_EQ(facade->ListenToSilence(300, 5000), "");
  const double took = ElapsedMs(begin);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  // The nanosecond difference may be negative, and adding it to the second difference still gives
  // the right total.
  const double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
  EXPECT_GT(took, 300);
  EXPECT_LT(took, 450);
  // Spinning keeps the thread on its processor the whole time (at SCHED_RR
  // nothing ordinary takes it away); waiting uses a few milliseconds, and a
  // loaded machine's page faults and cold caches add tens at most.
  EXPECT_LT(cpu_ms, took / 3);
}

// Registering another chain replaces the fixture's chain, and without a voice-activity node
// ListenToSilence returns empty and logs an error. The fixture's chain is registered again at the
// end because other_head and plain are destroyed before TearDown calls Stop.
TEST_F(SilenceTest, WithoutVoiceActivityNodeNothingIsRead) {
  // A chain without a voice-activity node: other_head -> plain.
  PassNode plain("plain");
  TickingHeadNode other_head(8, 16000, 1);
  plain.Uplink(&other_head);
  facade->RegisterChainByHead(&other_head);
  facade->RegisterOutputNode(&plain);
  ASSERT_TRUE(facade->Start(&stop));
  EXPECT_EQ(facade->ListenToSilence(100, 1000), "");
  EXPECT_TRUE(log->Has(kError, "vad node is not present."));
  SetFlag(&stop, true);
  EXPECT_TRUE(facade->Stop());
  facade->RegisterChainByHead(&head);  // the fixture's chain again
  facade->RegisterOutputNode(&keyword);
}

// A second voice-activity node in the chain fails the start: the first one is joined once, and the
// second is never joined.
TEST(VoiceActivityNode, SecondOneFailsTheStartAndRestartRegistersAnew) {
  bool stop = false;
  std::unique_ptr<Cantorix> facade(Cantorix::Create(cantorix::LOG_DEBUG));
  TickingHeadNode head(8, 16000, 1);
  VadNode vad("vad"), second("second");
  vad.Uplink(&head);
  second.Uplink(&vad);
  facade->RegisterChainByHead(&head);
  facade->RegisterOutputNode(&second);
  EXPECT_FALSE(facade->Start(&stop));
  EXPECT_EQ(second.joins, 0);
  EXPECT_EQ(vad.joins, 1);

  // Without the second one the chain starts, stops and starts again, its
  // voice-activity node registering anew each time.
  TickingHeadNode head2(8, 16000, 1);
  VadNode vad2("vad2");
  vad2.Uplink(&head2);
  facade->RegisterChainByHead(&head2);
  facade->RegisterOutputNode(&vad2);
  // Two runs check that vad_node_present is set again on every start.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(facade->Start(&stop));
    EXPECT_TRUE(facade->GetChainSharedDataPtr()->vad_node_present);
    EXPECT_TRUE(facade->Stop());
  }
}

// A chain that is registered but not started has no queue to read, so both reads return empty at
// once, and DetectHotword sets the index to 0 here.
TEST(FacadeReads, UnusableOutputsReturnEmptyAtOnce) {
  const RealTimeThread realtime;  // "at once" timed as in FacadeTest
  ASSERT_TRUE(realtime.ok());
  bool stop = false;
  std::unique_ptr<Cantorix> facade(Cantorix::Create(cantorix::LOG_DEBUG));
  // Registered but never started: no application's queue to read.
  FeedHeadNode idle_head;
  PassNode idle_tail("idle");
  idle_tail.Uplink(&idle_head);
  facade->RegisterChainByHead(&idle_head);
  facade->RegisterOutputNode(&idle_tail);
  const auto begin = Clock::now();
  EXPECT_EQ(facade->Listen(100), "");
  int index = 3;
  KeywordNode keyword("keyword");
  facade->RegisterHotwordDetectionNode(&keyword);
  EXPECT_EQ(facade->DetectHotword(index), "");
  EXPECT_EQ(index, 0);

  // A running output whose block length is 0: nothing to divide by.
  FeedHeadNode head;
  PassNode tail("tail");
  // A block length of 0 ms makes both Listen forms return empty instead of dividing by it, and the
  // whole test must finish within 100 ms of begin.
  head.Configure(0, 16000, 1, false);
  tail.Uplink(&head);
  facade->RegisterChainByHead(&head);
  facade->RegisterOutputNode(&tail);
  ASSERT_TRUE(facade->Start(&stop));
  head.Push(BlockOf({1}));
  EXPECT_EQ(facade->Listen(100), "");
  EXPECT_EQ(facade->Listen(), "");
  EXPECT_LT(ElapsedMs(begin), 100);
  EXPECT_TRUE(facade->Stop());
}
