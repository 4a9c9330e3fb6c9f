// The node framework with real worker threads, queues and SCHED_RR.

#include <cantorix/base_node.h>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <thread>

#include "log_capture.h"
#include "tests/support/unmakeable_threads.h"
#include "test_nodes.h"

using namespace cantorix_test;
using cantorix::BaseNode;
using cantorix::ChainSharedData;

namespace {

std::vector<int16_t> Ramp(std::size_t n, int16_t first = 1) {
  std::vector<int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(first + static_cast<int>(i));
  return v;
}

// Exposes the layout helpers.
struct Layout : PassNode {
  using BaseNode::_Deinterleave;
  using BaseNode::_Interleave;
};

}  // namespace

TEST(LayoutHelpers, InterleaveAndDeinterleaveSampleBySample) {
  struct Case {
    unsigned frames, channels;
  };
  for (Case k : {Case{1, 1}, Case{128, 8}, Case{3, 5}, Case{160, 2}}) {
    SCOPED_TRACE(testing::Message() << k.frames << " frames x " << k.channels << " channels");
    // planar[c][f] = 1000 * c + f, an independent description of the layout
    std::vector<std::vector<short>> planar(k.channels, std::vector<short>(k.frames));
    std::vector<const short*> in_ptrs;
    for (unsigned c = 0; c < k.channels; ++c) {
      for (unsigned f = 0; f < k.frames; ++f) planar[c][f] = static_cast<short>(1000 * c + f);
      in_ptrs.push_back(planar[c].data());
    }
    std::vector<short> interleaved(k.frames * k.channels, -1);
    Layout::_Interleave(in_ptrs.data(), k.frames, k.channels, interleaved.data());
    for (unsigned f = 0; f < k.frames; ++f)
      for (unsigned c = 0; c < k.channels; ++c) ASSERT_EQ(interleaved[f * k.channels + c], short(1000 * c + f));

    std::vector<std::vector<short>> back(k.channels, std::vector<short>(k.frames, -1));
    std::vector<short*> out_ptrs;
    for (auto& ch : back) out_ptrs.push_back(ch.data());
    Layout::_Deinterleave(interleaved.data(), k.frames, k.channels, out_ptrs.data());
    EXPECT_EQ(back, planar);

    std::vector<float> interleaved_f(interleaved.begin(), interleaved.end());
    std::vector<std::vector<float>> back_f(k.channels, std::vector<float>(k.frames, -1.f));
    std::vector<float*> out_f;
    for (auto& ch : back_f) out_f.push_back(ch.data());
    Layout::_Deinterleave(interleaved_f.data(), k.frames, k.channels, out_f.data());
    for (unsigned c = 0; c < k.channels; ++c)
      for (unsigned f = 0; f < k.frames; ++f) ASSERT_EQ(back_f[c][f], float(1000 * c + f));
  }
}

TEST(LayoutHelpers, ZeroFramesOrChannelsTouchNothing) {
  short out[4] = {7, 7, 7, 7};
  const short in[4] = {1, 2, 3, 4};
  const short* ptrs[1] = {in};
  short* out_ptrs[1] = {out};
  Layout::_Interleave(ptrs, 0, 1, out);
  Layout::_Interleave(ptrs, 4, 0, out);
  Layout::_Deinterleave(in, 0, 1, out_ptrs);
  Layout::_Deinterleave(in, 4, 0, out_ptrs);
  Layout::_Deinterleave(static_cast<const short*>(nullptr), 0, 0, nullptr);
  for (short s : out) EXPECT_EQ(s, 7);
}

TEST(NodeSettings, CoreAndPriorityRanges) {
  PassNode node("n");
  EXPECT_FALSE(node.BindToCore(4));
  EXPECT_TRUE(node.BindToCore(3));
  EXPECT_TRUE(node.BindToCore(0));
  EXPECT_TRUE(node.BindToCore(-1));
  EXPECT_FALSE(node.SetThreadPriority(0));
  EXPECT_FALSE(node.SetThreadPriority(100));
  EXPECT_TRUE(node.SetThreadPriority(1));
  EXPECT_TRUE(node.SetThreadPriority(99));
  EXPECT_EQ(node.GetQueueDeepth(), 0);
  EXPECT_EQ(node.GetDownlinkDataQueue(nullptr), nullptr);
  EXPECT_EQ(node.GetDownlinkDataQueueMutex(&node), nullptr);
  EXPECT_EQ(node.GetDownlinkDataQueueConditionVar(nullptr), nullptr);
}

TEST(NodeLinks, LinkingTwiceKeepsOneLinkAndASecondUplinkIsRefused) {
  PassNode a("a"), b("b"), c("c");
  b.Uplink(&a);
  b.Uplink(&a);
  c.Uplink(&a);
  c.Uplink(&b);  // refused: c already hangs below a
  ChainSharedData data;
  a.AttachChainData(&data);
  bool exit = false;
  a.StoreBlock(BlockOf({1, 2}), exit);
  // one queue each for b and c: a second registration made no second entry
  EXPECT_EQ(a.GetDownlinkDataQueue(&b)->size(), 1u);
  EXPECT_EQ(a.GetDownlinkDataQueue(&c)->size(), 1u);
  EXPECT_EQ(a.GetQueueDeepth(), 1);
  EXPECT_EQ(b.GetDownlinkDataQueue(&c), nullptr);
}

// StoreBlock driven directly on a node whose downlinks are registered but not
// running: the queues show exactly what was pushed.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    first.Uplink(&node);
    second.Uplink(&node);
    node.AttachChainData(&data);
  }
  std::size_t QueueSize(BaseNode* downlink) { return node.GetDownlinkDataQueue(downlink)->size(); }
  ChainSharedData data;
  PassNode node{"node"}, first{"first"}, second{"second"};
};

TEST_F(StoreTest, EveryDownlinkGetsItsOwnCopy) {
  bool exit = false;
  node.StoreBlock(BlockOf({1, 2, 3}), exit);
  node.StoreBlock(BlockOf({4, 5, 6}), exit);
  EXPECT_FALSE(exit);
  for (PassNode* d : {&first, &second}) {
    BaseNode::BlockQueue* queue = node.GetDownlinkDataQueue(d);
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ(SamplesOf(queue->front()), (std::vector<int16_t>{1, 2, 3}));
    EXPECT_EQ(SamplesOf(queue->back()), (std::vector<int16_t>{4, 5, 6}));
  }
  node.GetDownlinkDataQueue(&first)->front()[0] = 'x';
  EXPECT_EQ(SamplesOf(node.GetDownlinkDataQueue(&second)->front()), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(node.GetQueueDeepth(), 2);
}

TEST_F(StoreTest, StaleBlockFlushingAbove100Blocks) {
  struct Case {
    bool flush;
    std::size_t before, after;
  };
  for (Case k : {Case{true, 101, 1}, Case{true, 100, 101}, Case{false, 101, 102}, Case{false, 500, 501}}) {
    SCOPED_TRACE(testing::Message() << "flush " << k.flush << ", " << k.before << " queued");
    for (PassNode* d : {&first, &second}) {
      BaseNode::BlockQueue* queue = node.GetDownlinkDataQueue(d);
      queue->assign(k.before, BlockOf({9}));
    }
    node.EnableQueueFlush(k.flush);
    bool exit = false;
    node.StoreBlock(BlockOf({1}), exit);
    EXPECT_EQ(QueueSize(&first), k.after);
    EXPECT_EQ(QueueSize(&second), k.after);
    EXPECT_EQ(SamplesOf(node.GetDownlinkDataQueue(&first)->back()), (std::vector<int16_t>{1}));
  }
}

TEST_F(StoreTest, NothingIsStoredForEmptyBlocksWhilePausedOrAfterExit) {
  bool exit = false;
  node.StoreBlock(std::string(), exit);
  EXPECT_EQ(QueueSize(&first), 0u);

  node.Pause();
  node.StoreBlock(BlockOf({1}), exit);
  EXPECT_EQ(QueueSize(&first), 0u);
  node.Resume();
  node.StoreBlock(BlockOf({1}), exit);
  EXPECT_EQ(QueueSize(&first), 1u);

  data.exit_flag = true;
  node.StoreBlock(BlockOf({2}), exit);
  EXPECT_TRUE(exit);
  EXPECT_EQ(QueueSize(&first), 1u);
}

// A running chain: feed head -> (a -> c), b; the tails' application queues
// are read directly.
class ChainTest : public testing::Test {
 protected:
  void SetUp() override {
    head.Configure(8, 16000, 2, true);
    a.Uplink(&head);
    c.Uplink(&a);
    b.Uplink(&head);
  }
  void TearDown() override { head.RecursivelyJoinThread(); }
  HookLog log;
  ChainSharedData data;
  FeedHeadNode head{"head", &log};
  PassNode a{"a", &log}, b{"b", &log}, c{"c", &log};
};

TEST_F(ChainTest, StartsDepthFirstCopyingFormatsAndStopsChildrenFirst) {
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  EXPECT_TRUE(head.IsHead());
  EXPECT_FALSE(head.IsTail());
  EXPECT_TRUE(c.IsTail());
  EXPECT_TRUE(b.IsTail());
  EXPECT_FALSE(a.IsTail());
  EXPECT_FALSE(a.IsHead());
  for (PassNode* n : {&a, &b, &c}) {
    const cantorix::StreamFormat& in = n->InputFormat();
    EXPECT_EQ(in.node_type, 99);
    EXPECT_EQ(in.block_ms, 8);
    EXPECT_EQ(in.sample_rate, 16000);
    EXPECT_EQ(in.channels, 2);
    EXPECT_TRUE(in.interleaved);
  }
  ASSERT_TRUE(head.RecursivelyJoinThread());
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"start head", "start a", "start c", "start b", "join c", "join a",
                                                  "join b", "join head"}));
  EXPECT_TRUE(data.exit_flag);
  EXPECT_FALSE(head.FetchAfterRelease());
}

TEST_F(ChainTest, BlocksReachEveryTailInOrder) {
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  for (int i = 0; i < 20; ++i) head.Push(BlockOf(Ramp(512, static_cast<int16_t>(i))));
  for (BaseNode* tail : {static_cast<BaseNode*>(&b), static_cast<BaseNode*>(&c)}) {
    std::vector<std::string> got = TakeFromAppQueue(tail, 20);
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(SamplesOf(got[i]), Ramp(512, static_cast<int16_t>(i)));
  }
}

TEST_F(ChainTest, ANodeEndingByItselfLeavesItsLastBlocksQueued) {
  // The head serves its blocks, then ends its own thread: the rest of the
  // chain runs on and receives every block.
  for (int i = 0; i < 50; ++i) head.Push(BlockOf({static_cast<int16_t>(i)}));
  head.Finish();
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  EXPECT_EQ(TakeFromAppQueue(&c, 50).size(), 50u);
  EXPECT_EQ(TakeFromAppQueue(&b, 50).size(), 50u);
}

TEST_F(ChainTest, StopDropsQueuedBlocksAndRestartRunsNormally) {
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  head.Push(BlockOf({1}));
  ASSERT_EQ(TakeFromAppQueue(&b, 1).size(), 1u);
  for (int i = 0; i < 5; ++i) head.Push(BlockOf({2}));
  TakeFromAppQueue(&c, 5);  // wait until they passed
  ASSERT_TRUE(head.RecursivelyJoinThread());
  EXPECT_EQ(AppQueueSize(&b), 0u);  // queued blocks went with the stop
  EXPECT_EQ(AppQueueSize(&c), 0u);
  ASSERT_TRUE(head.RecursivelyJoinThread());  // a second stop changes nothing

  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  EXPECT_FALSE(data.exit_flag);
  head.Push(BlockOf({3, 4}));
  std::vector<std::string> got = TakeFromAppQueue(&c, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(SamplesOf(got[0]), (std::vector<int16_t>{3, 4}));
  EXPECT_EQ(a.starts, 2);
  EXPECT_TRUE(c.IsTail());
}

TEST_F(ChainTest, StartingARunningChainFailsWithoutHarm) {
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  EXPECT_FALSE(head.RecursivelyStartThread(&data));
  head.Push(BlockOf({5}));
  EXPECT_EQ(TakeFromAppQueue(&c, 1).size(), 1u);
}

TEST_F(ChainTest, PausedNodeStoresNothingUntilResumed) {
  a.Pause();  // before the start: no effect, the start clears it
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  head.Push(BlockOf({1}));
  ASSERT_EQ(TakeFromAppQueue(&c, 1).size(), 1u);
  ASSERT_EQ(TakeFromAppQueue(&b, 1).size(), 1u);

  a.Pause();
  for (int i = 0; i < 3; ++i) head.Push(BlockOf({2}));
  ASSERT_EQ(TakeFromAppQueue(&b, 3).size(), 3u);  // b's path still flows
  // a fetched and dropped those three: its uplink queue drains
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (head.GetQueueDeepth() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(AppQueueSize(&c), 0u);

  a.Resume();
  head.Push(BlockOf({3}));
  std::vector<std::string> got = TakeFromAppQueue(&c, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(SamplesOf(got[0]), (std::vector<int16_t>{3}));
}

TEST_F(ChainTest, StartFailureHalfwayJoinsOnlyStartedNodes) {
  c.start_result = false;
  EXPECT_FALSE(head.RecursivelyStartThread(&data));
  EXPECT_TRUE(head.RecursivelyJoinThread());
  // b was never reached; c failed and gets no stop hook
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"start head", "start a", "start c", "join a", "join head"}));
  EXPECT_EQ(b.starts, 0);
  EXPECT_EQ(c.joins, 0);

  c.start_result = true;  // fixed: the chain starts again
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  head.Push(BlockOf({1}));
  EXPECT_EQ(TakeFromAppQueue(&c, 1).size(), 1u);
}

TEST_F(ChainTest, StopWhileTailsWaitOnEmptyQueuesReturnsPromptly) {
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // everyone waits
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(head.RecursivelyJoinThread());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

TEST(NeverStarted, StopChangesNothing) {
  PassNode a("a"), b("b");
  b.Uplink(&a);
  EXPECT_TRUE(a.RecursivelyJoinThread());
  EXPECT_EQ(a.joins, 0);
  EXPECT_EQ(b.joins, 0);
}

// Conversion in the store: a head whose ProcessBlock returns one layout while
// its output format declares the other.
TEST(LayoutConversion, StoreConvertsBothWaysSampleBySample) {
  constexpr int kFrames = 128, kChannels = 3;
  for (bool returns_interleaved : {true, false}) {
    SCOPED_TRACE(returns_interleaved ? "interleaved to planar" : "planar to interleaved");
    ChainSharedData data;
    FeedHeadNode head;
    PassNode tail("tail");
    tail.Uplink(&head);
    head.Configure(8, 16000, kChannels, !returns_interleaved);
    head.SetConversion(returns_interleaved, kFrames, kChannels);
    ASSERT_TRUE(head.RecursivelyStartThread(&data));
    // sample value = 100 * channel + frame, laid out the way ProcessBlock
    // returns it
    std::vector<int16_t> in(kFrames * kChannels);
    for (int f = 0; f < kFrames; ++f)
      for (int c = 0; c < kChannels; ++c)
        in[returns_interleaved ? f * kChannels + c : c * kFrames + f] = static_cast<int16_t>(100 * c + f);
    head.Push(BlockOf(in));
    head.Push(BlockOf(Ramp(kFrames * kChannels - 1)));  // one sample short: dropped
    head.Push(BlockOf(in));
    std::vector<std::string> got = TakeFromAppQueue(&tail, 2);
    EXPECT_TRUE(head.RecursivelyJoinThread());
    ASSERT_EQ(got.size(), 2u);
    for (const std::string& block : got) {
      std::vector<int16_t> out = SamplesOf(block);
      ASSERT_EQ(out.size(), std::size_t(kFrames * kChannels));
      for (int f = 0; f < kFrames; ++f)
        for (int c = 0; c < kChannels; ++c)
          ASSERT_EQ(out[returns_interleaved ? c * kFrames + f : f * kChannels + c], 100 * c + f)
              << "frame " << f << " channel " << c;
    }
  }
}

TEST(LayoutConversion, WithoutConversionSizeEveryBlockIsDropped) {
  ChainSharedData data;
  FeedHeadNode head;
  PassNode tail("tail");
  tail.Uplink(&head);
  head.Configure(8, 16000, 1, false);
  head.SetConversion(true, 0, 0);  // conversion due but never sized
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  head.Push(BlockOf({1, 2}));
  head.Finish();
  while (head.Served() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(AppQueueSize(&tail), 0u);
  EXPECT_TRUE(head.RecursivelyJoinThread());
}

// Memory that runs out in a worker costs blocks, never the process: a
// conversion buffer that cannot be made drops every block it would convert,
// and a block whose processing runs out of memory is dropped alone.
TEST(LayoutConversion, ABufferThatCannotBeMadeDropsBlocksWithAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers end the process at an allocation of 2^63 bytes instead of failing it";
#endif
  LogCapture log;
  ChainSharedData data;
  FeedHeadNode head;
  PassNode tail("tail");
  tail.Uplink(&head);
  head.Configure(8, 16000, 1, false);
  head.SetConversion(true, INT_MAX, INT_MAX);  // 2^62 samples
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  head.Push(BlockOf({1, 2}));
  head.Finish();
  while (head.Served() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(AppQueueSize(&tail), 0u);
  EXPECT_TRUE(log->Has(kError, "Not enough memory for the layout conversion of 2147483647 frames of 2147483647 "
                               "channels."));
  EXPECT_TRUE(log->Has(kError, "Dropped a block of 4 bytes: the layout conversion takes 2147483647 frames of "
                               "2147483647 channels."));
  EXPECT_TRUE(head.RecursivelyJoinThread());
}

class OutOfMemoryOnSevenNode : public PassNode {
 public:
  using PassNode::PassNode;
  std::string ProcessBlock(std::string block, bool&) override {
    if (SamplesOf(block).front() == 7) throw std::bad_alloc();
    return block;
  }
};

TEST(WorkerMemory, ABlockThatRunsOutOfMemoryIsDroppedAndTheChainRunsOn) {
  LogCapture log;
  ChainSharedData data;
  FeedHeadNode head;
  OutOfMemoryOnSevenNode middle("middle");
  PassNode tail("tail");
  middle.Uplink(&head);
  tail.Uplink(&middle);
  head.Configure(8, 16000, 1, true);
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  for (int16_t v : {1, 7, 3}) head.Push(BlockOf({v}));
  std::vector<std::string> got = TakeFromAppQueue(&tail, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(SamplesOf(got[0]), (std::vector<int16_t>{1}));
  EXPECT_EQ(SamplesOf(got[1]), (std::vector<int16_t>{3}));
  EXPECT_EQ(log->Count(kError, "Dropped a block: out of memory."), 1);
  EXPECT_TRUE(head.RecursivelyJoinThread());
}

TEST(WorkerStart, ANodeWhoseThreadEndsAtOnceStillStarts) {
  // A file node started again after its end leaves its loop at its first
  // fetch; its start must not depend on how fast that happens.
  for (int run = 0; run < 50; ++run) {
    ChainSharedData data;
    FeedHeadNode head;
    PassNode tail("tail");
    tail.Uplink(&head);
    head.Configure(8, 16000, 1, false);
    head.Finish();
    ASSERT_TRUE(head.RecursivelyStartThread(&data)) << "run " << run;
    ASSERT_TRUE(head.RecursivelyJoinThread());
  }
}

namespace {

// Records, on its own worker thread, the scheduling it runs with.
class SchedRecorderNode : public PassNode {
 public:
  using PassNode::PassNode;
  struct Seen {
    int policy = -1;
    int priority = -1;
    cpu_set_t cpus;
  };
  std::string ProcessBlock(std::string block, bool&) override {
    Seen seen;
    sched_param param;
    pthread_getschedparam(pthread_self(), &seen.policy, &param);
    seen.priority = param.sched_priority;
    CPU_ZERO(&seen.cpus);
    pthread_getaffinity_np(pthread_self(), sizeof(seen.cpus), &seen.cpus);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(seen);
    }
    wake_.notify_all();
    return block;
  }
  // What the worker saw at its first block after this call.
  Seen Next(FeedHeadNode& head) {
    std::unique_lock<std::mutex> lock(mutex_);
    seen_.clear();
    lock.unlock();
    head.Push(BlockOf({1}));
    lock.lock();
    wake_.wait_for(lock, std::chrono::seconds(5), [this] { return !seen_.empty(); });
    return seen_.empty() ? Seen() : seen_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Seen> seen_;
};

}  // namespace

TEST(WorkerScheduling, PolicyPriorityAndCoreTakeEffectAtTheNextStart) {
  // The cores 0..3 this process may use; the worker inherits the starting
  // thread's set when it is not bound.
  cpu_set_t inherited;
  CPU_ZERO(&inherited);
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(inherited), &inherited), 0);
  std::vector<int> cores;
  for (int core = 0; core <= 3; ++core)
    if (CPU_ISSET(core, &inherited)) cores.push_back(core);
  if (cores.size() < 2) GTEST_SKIP() << "fewer than two of the cores 0..3 are usable here";

  struct Case {
    int core;      // given to BindToCore before the start
    int priority;  // given to SetThreadPriority; 0 is refused, the last one stays
    int expect_priority;
  };
  // One node through every case: each start applies what was set before it.
  const Case cases[] = {
      {-1, 0, 50},         // defaults: no binding, priority 50
      {cores[1], 10, 10},  // bound to one core
      {cores[0], 99, 99},  // another core, the highest priority
      {-1, 0, 99},         // binding removed; the refused priority keeps 99
      {4, 1, 1},           // core 4 refused: still unbound
  };
  ChainSharedData data;
  FeedHeadNode head;
  SchedRecorderNode tail("tail");
  tail.Uplink(&head);
  head.Configure(8, 16000, 1, false);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "core " << k.core << ", priority " << k.priority);
    EXPECT_EQ(tail.BindToCore(k.core), k.core <= 3);
    EXPECT_EQ(tail.SetThreadPriority(k.priority), k.priority != 0);
    ASSERT_TRUE(head.RecursivelyStartThread(&data));
    const SchedRecorderNode::Seen seen = tail.Next(head);
    ASSERT_TRUE(head.RecursivelyJoinThread());
    EXPECT_EQ(seen.policy, SCHED_RR);
    EXPECT_EQ(seen.priority, k.expect_priority);
    if (k.core >= 0 && k.core <= 3) {
      EXPECT_EQ(CPU_COUNT(&seen.cpus), 1);
      EXPECT_TRUE(CPU_ISSET(k.core, &seen.cpus));
    } else {
      EXPECT_TRUE(CPU_EQUAL(&seen.cpus, &inherited));
    }
  }
}

namespace {

// A node whose start hook leaves the process unable to make threads, as
// resource exhaustion would.
class ThreadExhaustingNode : public PassNode {
 public:
  using PassNode::PassNode;
  bool OnStartThread() override {
    if (exhaust) cantorix_test::MakeThreadsUnmakeable();
    return PassNode::OnStartThread();
  }
  bool exhaust = true;
};

}  // namespace

TEST(WorkerStart, AThreadThatCannotBeMadeFailsTheStartWithoutThrowing) {
  pthread_attr_t usual;
  ASSERT_EQ(pthread_getattr_default_np(&usual), 0);
  LogCapture log;
  HookLog hooks;
  ChainSharedData data;
  FeedHeadNode head("head", &hooks);
  ThreadExhaustingNode tail("tail", &hooks);
  tail.Uplink(&head);
  head.Configure(8, 16000, 1, false);

  bool started = true;
  EXPECT_NO_THROW(started = head.RecursivelyStartThread(&data));
  pthread_setattr_default_np(&usual);
  EXPECT_FALSE(started);
  EXPECT_TRUE(log->Has(40000, "Failed to create the node's thread: Resource temporarily unavailable"));
  EXPECT_TRUE(head.RecursivelyJoinThread());
  // The tail's start hook succeeded, so its stop hook released what it
  // opened right away; the head was joined by the stop as usual.
  EXPECT_EQ(hooks.Take(), (std::vector<std::string>{"start head", "start tail", "join tail", "join head"}));

  // Threads can be made again: the same chain starts and runs.
  tail.exhaust = false;
  ASSERT_TRUE(head.RecursivelyStartThread(&data));
  head.Push(BlockOf({7}));
  EXPECT_EQ(TakeFromAppQueue(&tail, 1).size(), 1u);
  EXPECT_TRUE(head.RecursivelyJoinThread());
  pthread_attr_destroy(&usual);
}

namespace {

// A start hook that fails by throwing, as one that runs out of memory would.
class ThrowingStartNode : public PassNode {
 public:
  using PassNode::PassNode;
  bool OnStartThread() override {
    ++starts;
    if (throw_std) throw std::bad_alloc();
    throw 42;
  }
  bool throw_std = true;
};

}  // namespace

TEST(WorkerStart, AStartHookThatThrowsFailsTheStartWithAnError) {
  struct Case {
    bool throw_std;
    const char* error;
  };
  for (const Case& c : {Case{true, "A node failed to start: std::bad_alloc"},
                        Case{false, "A node failed to start: unknown exception."}}) {
    LogCapture log;
    HookLog hooks;
    ChainSharedData data;
    FeedHeadNode head("head", &hooks);
    ThrowingStartNode tail("tail", &hooks);
    tail.throw_std = c.throw_std;
    tail.Uplink(&head);
    head.Configure(8, 16000, 1, false);

    bool started = true;
    EXPECT_NO_THROW(started = head.RecursivelyStartThread(&data)) << c.error;
    EXPECT_FALSE(started);
    EXPECT_TRUE(log->Has(kError, c.error)) << c.error;
    // Undone like any failed start: the started head is stopped, the
    // failed node gets no stop hook.
    EXPECT_TRUE(head.RecursivelyJoinThread());
    EXPECT_EQ(hooks.Take(), (std::vector<std::string>{"start head", "join head"}));
    EXPECT_EQ(tail.starts, 1);
    EXPECT_EQ(tail.joins, 0);
  }
}

TEST(WorkerEnd, ANodeWhoseWorkerEndedByItselfIsDestroyedWithoutAStop) {
  // A head that is also the tail, ended by itself (as a file node at the end
  // of its file), then destroyed without a stop: its finished worker is
  // joined quietly instead of ending the process.
  ChainSharedData data;
  std::unique_ptr<FeedHeadNode> head(new FeedHeadNode());
  head->Configure(8, 16000, 1, false);
  head->Push(BlockOf({1}));
  head->Finish();
  ASSERT_TRUE(head->RecursivelyStartThread(&data));
  head->WaitUntilEnded();
  EXPECT_EQ(TakeFromAppQueue(head.get(), 1).size(), 1u);
  head.reset();
}
