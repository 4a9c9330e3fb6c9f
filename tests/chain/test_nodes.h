#ifndef CANTORIX_TESTS_CHAIN_TEST_NODES_H
#define CANTORIX_TESTS_CHAIN_TEST_NODES_H

// Test doubles for the chain: real BaseNodes with trivial work, so the
// framework and the facade run their real threads, queues and locks.

#include <cantorix/base_node.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace cantorix_test {

// Records the order in which hooks of several nodes ran.
struct HookLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
};

// Shared behaviour of the doubles: names, start/stop counting, access to the
// framework's protected state.
class ProbeNode : public cantorix::BaseNode {
 public:
  explicit ProbeNode(std::string name, HookLog* log = nullptr) : name_(std::move(name)), log_(log) {}

  bool OnStartThread() override {
    ++starts;
    if (log_) log_->Add("start " + name_);
    if (!start_result) return false;
    StartFormats();
    return true;
  }
  bool OnJoinThread() override {
    ++joins;
    if (log_) log_->Add("join " + name_);
    return true;
  }

  // What the node does at start with its formats; the default passes the
  // input format on unchanged.
  virtual void StartFormats() {
    output_format = input_format;
    process_returns_interleaved = input_format.interleaved;
  }

  const cantorix::StreamFormat& InputFormat() const { return input_format; }
  cantorix::StreamFormat& OutputFormat() { return output_format; }
  bool IsHead() const { return is_head; }
  bool IsTail() const { return is_tail; }
  void SetConversion(bool returns_interleaved, int frames, int channels) {
    process_returns_interleaved = returns_interleaved;
    conv_frames = frames;
    conv_channels = channels;
  }
  void AttachChainData(cantorix::ChainSharedData* data) { chain_shared_data = data; }

  bool start_result = true;
  int starts = 0;
  int joins = 0;

 protected:
  std::string name_;
  HookLog* log_;
};

// A middle or tail node: BaseNode's fetch, passes every block on.
class PassNode : public ProbeNode {
 public:
  using ProbeNode::ProbeNode;
  std::string ProcessBlock(std::string block, bool&) override { return block; }
};

// A head node fed by the test: FetchBlock serves what Push queued (waiting
// for it), and ends the node's thread once Finish was called and everything
// was served. Its OnJoinThread ends its own wait first, then waits for the
// worker to leave its loop before it releases anything.
class FeedHeadNode : public ProbeNode {
 public:
  explicit FeedHeadNode(std::string name = "head", HookLog* log = nullptr) : ProbeNode(std::move(name), log) {}

  void Configure(int block_ms, int rate_hz, int channels, bool interleaved) {
    input_format.block_ms = output_format.block_ms = block_ms;
    input_format.sample_rate = output_format.sample_rate = rate_hz;
    input_format.channels = output_format.channels = channels;
    output_format.interleaved = interleaved;
    output_format.node_type = 99;
    process_returns_interleaved = interleaved;  // no conversion unless asked
  }
  void StartFormats() override {}

  bool OnStartThread() override {
    {
      std::lock_guard<std::mutex> lock(feed_mutex_);
      stopping_ = false;
      released_ = false;
    }
    return ProbeNode::OnStartThread();
  }
  bool OnJoinThread() override {
    {
      std::lock_guard<std::mutex> lock(feed_mutex_);
      stopping_ = true;
    }
    feed_wake_.notify_all();
    _WaitForWorkerLoopExit();
    {
      std::lock_guard<std::mutex> lock(feed_mutex_);
      released_ = true;  // what a real node would free here
    }
    return ProbeNode::OnJoinThread();
  }

  void Push(std::string block) {
    {
      std::lock_guard<std::mutex> lock(feed_mutex_);
      feed_.push_back(std::move(block));
    }
    feed_wake_.notify_all();
  }
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(feed_mutex_);
      finished_ = true;
    }
    feed_wake_.notify_all();
  }
  int Served() {
    std::lock_guard<std::mutex> lock(feed_mutex_);
    return served_;
  }
  bool FetchAfterRelease() {
    std::lock_guard<std::mutex> lock(feed_mutex_);
    return fetch_after_release_;
  }
  // Returns once the worker has left its loop (after Finish, or a stop).
  void WaitUntilEnded() { _WaitForWorkerLoopExit(); }

  std::string FetchBlock(bool& exit) override {
    std::unique_lock<std::mutex> lock(feed_mutex_);
    if (released_) fetch_after_release_ = true;
    feed_wake_.wait(lock, [this] { return stopping_ || finished_ || !feed_.empty(); });
    if (stopping_) return std::string();
    if (feed_.empty()) {  // finished and all served: end this thread only
      exit = true;
      return std::string();
    }
    std::string block = std::move(feed_.front());
    feed_.pop_front();
    ++served_;
    return block;
  }
  std::string ProcessBlock(std::string block, bool&) override { return block; }

 private:
  std::mutex feed_mutex_;
  std::condition_variable feed_wake_;
  std::deque<std::string> feed_;
  bool stopping_ = false;
  bool finished_ = false;
  bool released_ = false;
  bool fetch_after_release_ = false;
  int served_ = 0;
};

// A head that produces one block every block_ms on the steady clock until
// the chain stops: block k holds the value k in every sample. Its stop hook
// ends its pacing wait, then waits for the worker before returning.
class TickingHeadNode : public ProbeNode {
 public:
  TickingHeadNode(int block_ms, int rate_hz, int channels) : ProbeNode("ticking") {
    input_format.block_ms = output_format.block_ms = block_ms;
    input_format.sample_rate = output_format.sample_rate = rate_hz;
    input_format.channels = output_format.channels = channels;
    output_format.interleaved = false;
    process_returns_interleaved = false;
  }
  void StartFormats() override {}
  bool OnStartThread() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = false;
    }
    next_ = std::chrono::steady_clock::now();
    return ProbeNode::OnStartThread();
  }
  bool OnJoinThread() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    _WaitForWorkerLoopExit();
    return ProbeNode::OnJoinThread();
  }
  std::string FetchBlock(bool&) override {
    next_ += std::chrono::milliseconds(output_format.block_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, next_, [this] { return stopping_; });
    const std::size_t samples =
        std::size_t(output_format.block_ms) * output_format.sample_rate / 1000 * output_format.channels;
    std::vector<int16_t> block(samples, static_cast<int16_t>(counter_++));
    return BlockOf(block);
  }
  std::string ProcessBlock(std::string block, bool&) override { return block; }
  static std::string BlockOf(const std::vector<int16_t>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point next_;  // worker thread only
  int counter_ = 0;                             // worker thread only
};

// A voice-activity node: registers as the chain's voice-activity node at
// start (refusing a second one, as every such node does) and writes the
// activity the test scripts after every block.
class VadNode : public PassNode {
 public:
  using PassNode::PassNode;
  bool OnStartThread() override {
    {
      std::lock_guard<std::mutex> lock(chain_shared_data->vad_mutex);
      if (chain_shared_data->vad_node_present) return false;
      chain_shared_data->vad_node_present = true;
    }
    return PassNode::OnStartThread();
  }
  std::string ProcessBlock(std::string block, bool&) override {
    std::lock_guard<std::mutex> lock(chain_shared_data->vad_mutex);
    chain_shared_data->vad_active = active.load();
    return block;
  }
  std::atomic<bool> active{false};
};

// A keyword node as the facade sees it: BaseNode first, then the direction
// and hotword interfaces, each answer under the node's own mutex.
class KeywordNode : public PassNode, public cantorix::DirectionManagerNode, public cantorix::HotwordDetectionNode {
 public:
  using PassNode::PassNode;
  int GetDirection() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return direction_;
  }
  void SetDirection(int) override {}
  int HotwordDetected() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int pending = pending_;
    pending_ = 0;
    return pending;
  }
  void Detect(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = index > 0 ? index : -1;
  }
  void SetDoa(int degrees) {
    std::lock_guard<std::mutex> lock(mutex_);
    direction_ = degrees;
  }

 private:
  std::mutex mutex_;
  int direction_ = -1;
  int pending_ = 0;
};

// Raises or lowers the application's stop flag, which the chain's threads
// read atomically.
inline void SetFlag(bool* flag, bool value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }

// Blocks of 16-bit samples.
inline std::string BlockOf(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
}
inline std::vector<int16_t> SamplesOf(const std::string& block) {
  std::vector<int16_t> samples(block.size() / sizeof(int16_t));
  if (!samples.empty()) std::memcpy(samples.data(), block.data(), samples.size() * sizeof(int16_t));
  return samples;
}

// Waits (up to timeout) until the application's queue of tail holds at least
// count blocks, then takes them all out.
inline std::vector<std::string> TakeFromAppQueue(cantorix::BaseNode* tail, std::size_t count,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  std::vector<std::string> out;
  std::mutex* mutex = tail->GetDownlinkDataQueueMutex(nullptr);
  std::condition_variable* condition = tail->GetDownlinkDataQueueConditionVar(nullptr);
  cantorix::BaseNode::BlockQueue* queue = tail->GetDownlinkDataQueue(nullptr);
  if (!mutex || !condition || !queue) return out;
  std::unique_lock<std::mutex> lock(*mutex);
  condition->wait_for(lock, timeout, [&] { return queue->size() >= count; });
  out.assign(queue->begin(), queue->end());
  queue->clear();
  return out;
}

inline std::size_t AppQueueSize(cantorix::BaseNode* tail) {
  std::mutex* mutex = tail->GetDownlinkDataQueueMutex(nullptr);
  if (!mutex) return 0;
  std::lock_guard<std::mutex> lock(*mutex);
  return tail->GetDownlinkDataQueue(nullptr)->size();
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_CHAIN_TEST_NODES_H
