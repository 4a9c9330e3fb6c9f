#include <cantorix/base_node.h>

#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "block_samples.h"
#include "logging.h"

namespace cantorix {

namespace {
// A queue longer than this is emptied before the next push when stale-block
// flushing is on: 800 ms of 8 ms blocks.
constexpr std::size_t kStaleQueueBlocks = 100;
constexpr int kDefaultPriority = 50;
constexpr int kHighestCore = 3;
}  // namespace

BaseNode::BaseNode()
    : sched_priority(kDefaultPriority),
      input_format(),
      output_format(),
      chain_shared_data(nullptr),
      uplink(nullptr),
      is_head(false),
      is_tail(false),
      process_returns_interleaved(false),
      conv_frames(0),
      conv_channels(0),
      paused(false),
      flush_stale_blocks(false),
      cpu_core(-1),
      worker_in_loop(false),
      worker_released(false) {}

BaseNode::~BaseNode() {
  // A worker that left its loop by itself (a file node past its end) is
  // joined quietly; destroying a node whose worker still runs stays the
  // application's error, as it always was.
  if (!worker_thread) return;
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    finished = !worker_in_loop;
  }
  if (finished && worker_thread->joinable()) worker_thread->join();
}

BaseNode* BaseNode::GetId() { return this; }

void BaseNode::Uplink(BaseNode* upstream) {
  if (upstream == nullptr || upstream == this) {
    CANTORIX_LOG_ERROR(MainLogger(), "A node cannot be linked below " << (upstream ? "itself." : "nothing."));
    return;
  }
  if (uplink != nullptr && uplink != upstream) {
    CANTORIX_LOG_ERROR(MainLogger(), "The node is already linked below another node.");
    return;
  }
  uplink = upstream;
  upstream->RegisterDownlinkNode(this);
}

void BaseNode::RegisterDownlinkNode(BaseNode* downlink) {
  if (downlink == nullptr) return;
  BaseNode* key = downlink->GetId();
  for (BaseNode* existing : downlinks) {
    if (existing == downlink) return;  // linked twice: keep the one link
  }
  downlinks.push_back(downlink);
  _MakeLink(key);
}

BaseNode::Link* BaseNode::_FindLink(BaseNode* key) {
  auto found = links.find(key);
  return found == links.end() ? nullptr : found->second.get();
}

BaseNode::Link* BaseNode::_MakeLink(BaseNode* key) {
  std::unique_ptr<Link>& slot = links[key];
  if (!slot) slot.reset(new Link());
  return slot.get();
}

BaseNode::BlockQueue* BaseNode::GetDownlinkDataQueue(BaseNode* downlink) {
  Link* link = _FindLink(downlink);
  return link ? &link->queue : nullptr;
}

std::mutex* BaseNode::GetDownlinkDataQueueMutex(BaseNode* downlink) {
  Link* link = _FindLink(downlink);
  return link ? &link->mutex : nullptr;
}

std::condition_variable* BaseNode::GetDownlinkDataQueueConditionVar(BaseNode* downlink) {
  Link* link = _FindLink(downlink);
  return link ? &link->condition : nullptr;
}

bool BaseNode::BindToCore(int core) {
  if (core > kHighestCore) return false;
  cpu_core = core;
  return true;
}

bool BaseNode::SetThreadPriority(int priority) {
  if (priority < 1 || priority > 99) return false;
  sched_priority = priority;
  return true;
}

void BaseNode::EnableQueueFlush(bool on) { flush_stale_blocks.store(on); }

void BaseNode::Pause() { paused.store(true); }

void BaseNode::Resume() { paused.store(false); }

int BaseNode::GetQueueDeepth() {
  if (downlinks.empty()) return 0;
  std::size_t total = 0;
  for (BaseNode* downlink : downlinks) {
    Link* link = _FindLink(downlink);
    if (!link) continue;
    std::lock_guard<std::mutex> lock(link->mutex);
    total += link->queue.size();
  }
  return static_cast<int>(total / downlinks.size());
}

bool BaseNode::_ExitFlagSet() {
  if (chain_shared_data == nullptr) return true;
  std::lock_guard<std::mutex> lock(chain_shared_data->exit_mutex);
  return chain_shared_data->exit_flag;
}

void BaseNode::_WaitForWorkerLoopExit() {
  std::unique_lock<std::mutex> lock(worker_mutex);
  worker_state_changed.wait(lock, [this] { return !worker_in_loop; });
}

void BaseNode::_InitBeforeStart() {
  if (downlinks.empty()) {
    is_tail = true;
    downlinks.push_back(nullptr);  // the application's queue
    _MakeLink(nullptr);
  }
  if (uplink == nullptr) is_head = true;
  paused.store(false);
}

bool BaseNode::RecursivelyStartThread(ChainSharedData* data) {
  if (worker_thread) {
    CANTORIX_LOG_ERROR(MainLogger(), "The node's thread is still running; stop the chain before starting it again.");
    return false;
  }
  if (data == nullptr) {
    CANTORIX_LOG_ERROR(MainLogger(), "A chain cannot start without its shared data.");
    return false;
  }
  chain_shared_data = data;
  _InitBeforeStart();
  if (is_head) {
    {
      std::lock_guard<std::mutex> lock(data->exit_mutex);
      data->exit_flag = false;
    }
    std::lock_guard<std::mutex> lock(data->vad_mutex);
    data->vad_node_present = false;
  } else {
    input_format = uplink->output_format;
  }

  if (!_StartHookSucceeds()) return false;

  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    worker_in_loop = true;
    worker_released = false;
  }
  try {
    worker_thread.reset(new std::thread(&BaseNode::_ThreadProc, this));
  } catch (const std::exception& error) {
    // No thread (the system is out of threads or memory): the start fails
    // like any other, without an exception. The start hook succeeded, so the
    // stop hook releases what it opened; no worker is in its loop.
    {
      std::lock_guard<std::mutex> lock(worker_mutex);
      worker_in_loop = false;
    }
    CANTORIX_LOG_ERROR(MainLogger(), "Failed to create the node's thread: " << error.what());
    OnJoinThread();
    return false;
  }
  pthread_t handle = worker_thread->native_handle();
  // The worker waits until its binding and policy are applied: a thread that
  // had already ended (a file node past its end) could not take them.

  if (cpu_core >= 0) {
    cpu_set_t cpus;  // 1024 CPUs
    CPU_ZERO(&cpus);
    CPU_SET(cpu_core, &cpus);
    (void)pthread_setaffinity_np(handle, sizeof(cpus), &cpus);  // failure ignored
  }

  sched_param param;
  std::memset(&param, 0, sizeof(param));
  param.sched_priority = sched_priority;
  const int rc = pthread_setschedparam(handle, SCHED_RR, &param);
  {
    std::lock_guard<std::mutex> lock(worker_mutex);
    worker_released = true;
  }
  worker_state_changed.notify_all();
  if (rc != 0) {
    // The thread runs already; the facade's clean-up stops and joins it.
    std::printf("Failed to setschedparam: %s\n", std::strerror(rc));
    std::fflush(stdout);
    return false;
  }

  for (BaseNode* downlink : downlinks) {
    if (downlink == nullptr) continue;
    if (!downlink->RecursivelyStartThread(data)) return false;
  }
  return true;
}

bool BaseNode::_StartHookSucceeds() {
  // Nothing a node's start does may throw into the application: an
  // exception (memory, threads) is a failed start like any other.
  try {
    return OnStartThread();
  } catch (const std::exception& error) {
    CANTORIX_LOG_ERROR(MainLogger(), "A node failed to start: " << error.what());
  } catch (...) {
    CANTORIX_LOG_ERROR(MainLogger(), "A node failed to start: unknown exception.");
  }
  return false;
}

bool BaseNode::RecursivelyJoinThread() {
  if (is_head && chain_shared_data != nullptr) {
    std::lock_guard<std::mutex> lock(chain_shared_data->exit_mutex);
    chain_shared_data->exit_flag = true;
  }
  for (BaseNode* downlink : downlinks) {
    Link* link = _FindLink(downlink);
    if (link) {
      // Waking under the mutex: a fetch that has just seen the exit flag
      // clear is already waiting and cannot miss this.
      std::lock_guard<std::mutex> lock(link->mutex);
      link->condition.notify_all();
    }
    if (downlink != nullptr && !downlink->RecursivelyJoinThread()) return false;
  }
  if (!worker_thread) return true;
  if (!OnJoinThread()) return false;
  worker_thread->join();
  worker_thread.reset();
  // A node that ended by itself left its blocks queued for its downlinks;
  // a stop drops them so that a restart begins clean.
  _DropQueuedBlocks();
  return true;
}

void BaseNode::_DropQueuedBlocks() {
  for (BaseNode* downlink : downlinks) {
    Link* link = _FindLink(downlink);
    if (!link) continue;
    std::lock_guard<std::mutex> lock(link->mutex);
    link->queue.clear();
  }
}

void BaseNode::_ThreadProc() {
  {
    std::unique_lock<std::mutex> lock(worker_mutex);
    worker_state_changed.wait(lock, [this] { return worker_released; });
  }
  bool exit = _ExitFlagSet();
  _AllocateConversionBuffer();

  // Memory that runs out in a worker costs the block at hand, never the
  // process: an exception leaving this thread would end it.
  while (!exit) {
    try {
      std::string block = FetchBlock(exit);
      if (exit) break;
      block = ProcessBlock(std::move(block), exit);
      if (exit) break;
      StoreBlock(std::move(block), exit);
      if (exit) break;
    } catch (const std::bad_alloc&) {
      CANTORIX_LOG_ERROR(MainLogger(), "Dropped a block: out of memory.");
    }
    exit = _ExitFlagSet();
  }

  // Only a chain stop drops what is queued: a node that ended by itself
  // (end of its file) leaves its last blocks to its downlinks.
  if (_ExitFlagSet()) _DropQueuedBlocks();

  std::vector<short>().swap(conv_buffer);
  std::vector<short*>().swap(conv_channel_ptrs);

  std::lock_guard<std::mutex> lock(worker_mutex);
  worker_in_loop = false;
  worker_state_changed.notify_all();
}

std::string BaseNode::FetchBlock(bool& exit) { return _WaitForUplinkBlock(exit); }

std::string BaseNode::_WaitForUplinkBlock(bool& exit) {
  Link* link = uplink ? uplink->_FindLink(this) : nullptr;
  if (link == nullptr) {
    // A head must bring its own fetch; without one there is nothing to do.
    exit = true;
    return std::string();
  }
  std::unique_lock<std::mutex> lock(link->mutex);
  for (;;) {
    exit = _ExitFlagSet();  // queue mutex first, exit mutex inside it
    if (exit) return std::string();
    if (!link->queue.empty()) {
      std::string block = std::move(link->queue.front());
      link->queue.pop_front();
      return block;
    }
    link->condition.wait(lock);
  }
}

void BaseNode::_AllocateConversionBuffer() {
  // Counted in 64 bits: on the board size_t has 32, and a wrapped count
  // would make a buffer too small for the blocks.
  const std::uint64_t conv_samples =
      conv_frames > 0 && conv_channels > 0 ? std::uint64_t(conv_frames) * std::uint64_t(conv_channels) : 0;
  bool made = conv_samples <= conv_buffer.max_size();
  if (made) {
    try {
      conv_buffer.assign(std::size_t(conv_samples), 0);
      conv_channel_ptrs.assign(conv_channels > 0 ? std::size_t(conv_channels) : 0, nullptr);
    } catch (const std::bad_alloc&) {
      made = false;
    }
  }
  if (!made) {
    // Without the buffer every block that needs converting is dropped with
    // its own ERROR; the chain keeps running.
    std::vector<short>().swap(conv_buffer);
    std::vector<short*>().swap(conv_channel_ptrs);
    CANTORIX_LOG_ERROR(MainLogger(), "Not enough memory for the layout conversion of " << conv_frames << " frames of "
                                                                                       << conv_channels << " channels.");
    return;
  }
  for (std::size_t c = 0; c < conv_channel_ptrs.size() && conv_samples > 0; ++c) {
    conv_channel_ptrs[c] = conv_buffer.data() + c * std::size_t(conv_frames);
  }
}

bool BaseNode::_ConvertLayout(std::string& block) {
  const std::size_t samples = conv_buffer.size();
  if (samples == 0 || block.size() != samples * sizeof(short)) {
    CANTORIX_LOG_ERROR(MainLogger(), "Dropped a block of " << block.size() << " bytes: the layout conversion takes "
                                                           << conv_frames << " frames of " << conv_channels
                                                           << " channels.");
    return false;
  }
  const unsigned frames = static_cast<unsigned>(conv_frames);
  const unsigned channels = static_cast<unsigned>(conv_channels);
  short* data = BlockSamples(block);
  if (process_returns_interleaved) {
    _Deinterleave(data, frames, channels, conv_channel_ptrs.data());
    std::memcpy(data, conv_buffer.data(), samples * sizeof(short));
  } else {
    std::memcpy(conv_buffer.data(), data, samples * sizeof(short));
    _Interleave(conv_channel_ptrs.data(), frames, channels, data);
  }
  return true;
}

void BaseNode::StoreBlock(std::string block, bool& exit) {
  exit = _ExitFlagSet();
  if (block.empty() || paused.load() || exit) return;
  if (process_returns_interleaved != output_format.interleaved && !_ConvertLayout(block)) return;

  const bool flush = flush_stale_blocks.load();
  const std::size_t count = downlinks.size();
  for (std::size_t i = 0; i < count; ++i) {
    Link* link = _FindLink(downlinks[i]);
    if (!link) continue;
    {
      std::lock_guard<std::mutex> lock(link->mutex);
      if (flush && link->queue.size() > kStaleQueueBlocks) link->queue.clear();
      // Every downlink gets its own copy; the last one takes the original.
      if (i + 1 == count) {
        link->queue.push_back(std::move(block));
      } else {
        link->queue.push_back(block);
      }
    }
    link->condition.notify_all();
  }
}

void BaseNode::_Interleave(const short* const* channels, unsigned frames, unsigned channel_count, short* out) {
  for (unsigned c = 0; c < channel_count; ++c) {
    const short* channel = channels[c];
    for (unsigned f = 0; f < frames; ++f) out[std::size_t(f) * channel_count + c] = channel[f];
  }
}

void BaseNode::_Deinterleave(const short* in, unsigned frames, unsigned channel_count, short* const* out) {
  for (unsigned c = 0; c < channel_count; ++c) {
    short* channel = out[c];
    for (unsigned f = 0; f < frames; ++f) channel[f] = in[std::size_t(f) * channel_count + c];
  }
}

void BaseNode::_Deinterleave(const float* in, unsigned frames, unsigned channel_count, float* const* out) {
  for (unsigned c = 0; c < channel_count; ++c) {
    float* channel = out[c];
    for (unsigned f = 0; f < frames; ++f) channel[f] = in[std::size_t(f) * channel_count + c];
  }
}

}  // namespace cantorix
