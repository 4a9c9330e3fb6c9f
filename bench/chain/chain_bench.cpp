// Chain framework costs: head-to-tail latency of one block through four
// pass-through nodes, and StoreBlock with layout conversion.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "test_nodes.h"

using namespace cantorix_test;
using Clock = std::chrono::steady_clock;

namespace {

// head -> 4 pass-through nodes; one block in flight at a time, 8 channels x
// 128 frames planar. Reports the median and 99th percentile of the time
// from the head's fetch handing the block out to its arrival in the
// application's queue.
void BM_HeadToTailLatency(benchmark::State& state) {
  cantorix::ChainSharedData data;
  FeedHeadNode head;
  head.Configure(8, 16000, 8, false);
  PassNode nodes[4] = {PassNode("p1"), PassNode("p2"), PassNode("p3"), PassNode("p4")};
  nodes[0].Uplink(&head);
  for (int i = 1; i < 4; ++i) nodes[i].Uplink(&nodes[i - 1]);
  PassNode& tail = nodes[3];
  if (!head.RecursivelyStartThread(&data)) {
    state.SkipWithError("chain did not start (SCHED_RR needs root)");
    head.RecursivelyJoinThread();
    return;
  }
  const std::string block(8 * 128 * 2, '\x01');
  std::mutex* mutex = tail.GetDownlinkDataQueueMutex(nullptr);
  std::condition_variable* condition = tail.GetDownlinkDataQueueConditionVar(nullptr);
  cantorix::BaseNode::BlockQueue* queue = tail.GetDownlinkDataQueue(nullptr);
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto begin = Clock::now();
    head.Push(block);
    std::unique_lock<std::mutex> lock(*mutex);
    condition->wait(lock, [&] { return !queue->empty(); });
    queue->pop_front();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  head.RecursivelyJoinThread();
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[std::min(latencies_us.size() - 1, latencies_us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_HeadToTailLatency)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

// A head whose worker stores a batch of prepared blocks as fast as it can, timing only
// BaseNode::StoreBlock (conversion to the other layout plus the push into
// the application's queue, which stale-block flushing keeps short).
class StoreTimingNode : public ProbeNode {
 public:
  StoreTimingNode(bool returns_interleaved, int blocks) : ProbeNode("store"), remaining_(blocks) {
    output_format.block_ms = 8;
    output_format.sample_rate = 16000;
    output_format.channels = 8;
    output_format.interleaved = !returns_interleaved;
    SetConversion(returns_interleaved, 128, 8);
    EnableQueueFlush(true);
    block_.assign(8 * 128 * 2, '\x02');
  }
  void StartFormats() override {}
  std::string FetchBlock(bool& exit) override {
    if (remaining_-- <= 0) {
      exit = true;
      return std::string();
    }
    return block_;
  }
  std::string ProcessBlock(std::string block, bool&) override { return block; }
  void StoreBlock(std::string block, bool& exit) override {
    const auto begin = Clock::now();
    BaseNode::StoreBlock(std::move(block), exit);
    store_ns_ += std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  }
  bool OnJoinThread() override {
    _WaitForWorkerLoopExit();
    return ProbeNode::OnJoinThread();
  }
  void WaitUntilBatchDone() { _WaitForWorkerLoopExit(); }
  double StoreNs() const { return store_ns_; }

 private:
  std::string block_;
  int remaining_;
  double store_ns_ = 0;
};

void BM_StoreBlockWithConversion(benchmark::State& state) {
  const bool returns_interleaved = state.range(0) != 0;
  constexpr int kBatch = 4096;
  std::vector<double> per_block_ns;  // median over iterations
  for (auto _ : state) {
    cantorix::ChainSharedData data;
    StoreTimingNode node(returns_interleaved, kBatch);
    if (!node.RecursivelyStartThread(&data)) {
      state.SkipWithError("node did not start (SCHED_RR needs root)");
      node.RecursivelyJoinThread();
      return;
    }
    // The node ends by itself after its batch; the stop joins it.
    node.WaitUntilBatchDone();
    node.RecursivelyJoinThread();
    state.SetIterationTime(node.StoreNs() / 1e9);
    per_block_ns.push_back(node.StoreNs() / kBatch);
  }
  std::sort(per_block_ns.begin(), per_block_ns.end());
  if (!per_block_ns.empty()) state.counters["ns_per_block"] = per_block_ns[per_block_ns.size() / 2];
  state.SetLabel(returns_interleaved ? "interleaved->planar, 8ch x 128" : "planar->interleaved, 8ch x 128");
}
BENCHMARK(BM_StoreBlockWithConversion)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
