/*
 * Runs the facade that an application uses to drive a chain of nodes. Start starts the threads of
 * every node from the registered head down, and Stop joins them. Reads take blocks from the queue
 * that the output node keys by nullptr, which it gets once it starts as a tail. Listen,
 * ListenToSilence and DetectHotword are all built on that one blocking read. Hotword, direction
 * and VAD queries go to the registered nodes or to the shared data. A head and an output node must
 * be registered before Start, and the application keeps ownership of every node.
 */
#include <chrono>
#include <cstdint>
#include <thread>

#include "cantorix_impl.h"
#include "logging.h"

namespace cantorix {

namespace {
using SteadyClock = std::chrono::steady_clock;
// How late a read sees the stop flag at most when no block comes.
constexpr std::chrono::milliseconds kReadWakeInterval(100);

const char kNoHead[] = "The head of the chain has not been registered.";
const char kNoOutput[] = "The output node has not been registered.";
const char kNoHotwordNode[] = "The hotword detection node has not been registered.";
const char kNoDirectionNode[] = "The direction manager node of the chain has not been registered.";
const char kNoVadNode[] = "vad node is not present.";

// Counts nanoseconds on the steady clock, so only differences between two calls mean anything;
// they are immune to wall-clock changes.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}
}  // namespace

Cantorix::~Cantorix() = default;

Cantorix* Cantorix::Create(LogLevel level) { return new CantorixImpl(level, std::string()); }

Cantorix* Cantorix::Create(LogLevel level, std::string log_config_path) {
  return new CantorixImpl(level, std::move(log_config_path));
}

// The logger is configured before MainLogger is fetched, and the level reaches log4cplus by its
// numeric value. The shared data made here outlives every Start and Stop, so a restart reuses it.
CantorixImpl::CantorixImpl(LogLevel level, std::string log_config_path) : current_level(level) {
  InitLogger(log_config_path);
  main_logger = MainLogger();
  main_logger.setLogLevel(static_cast<log4cplus::LogLevel>(level));
  chain_shared_data.reset(new ChainSharedData());
}

CantorixImpl::~CantorixImpl() = default;

void CantorixImpl::SetLogLevel(LogLevel level) {
  current_level = level;
  main_logger.setLogLevel(static_cast<log4cplus::LogLevel>(level));
}

void CantorixImpl::RegisterChainByHead(BaseNode* head) { chain_head = head; }

void CantorixImpl::RegisterDirectionManagerNode(DirectionManagerNode* node) { direction_manager_node = node; }

void CantorixImpl::RegisterHotwordDetectionNode(HotwordDetectionNode* node) { hotword_detection_node = node; }

void CantorixImpl::RegisterOutputNode(BaseNode* node) { output_node = node; }

bool CantorixImpl::Start(bool* stop) {
  if (chain_head == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoHead);
    return false;
  }
  if (output_node == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoOutput);
    return false;
  }
  // chain_running is set only after every node has started, so a failed Start leaves a later Start
  // allowed.
  if (chain_running.load()) {
    CANTORIX_LOG_ERROR(main_logger, "The chain is already running.");
    return false;
  }
  stop_flag = stop;
  if (!chain_head->RecursivelyStartThread(chain_shared_data.get())) {
    // Undo: every node whose thread was made is stopped and joined.
    chain_head->RecursivelyJoinThread();
    return false;
  }
  chain_running.store(true);
  return true;
}

bool CantorixImpl::Stop() {
  if (chain_head == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoHead);
    return false;
  }
  // A failed join keeps chain_running set, so Start keeps refusing until a Stop succeeds.
  const bool stopped = chain_head->RecursivelyJoinThread();
  if (stopped) chain_running.store(false);
  return stopped;
}

bool CantorixImpl::_StopRequested() const {
  // Reads the application's plain bool with acquire ordering, because another thread may set it. A
  // null pointer means there is no flag, never a stop.
  return stop_flag != nullptr && __atomic_load_n(stop_flag, __ATOMIC_ACQUIRE);
}

bool CantorixImpl::_CheckOutputNode() {
  if (output_node != nullptr) return true;
  CANTORIX_LOG_ERROR(main_logger, kNoOutput);
  return false;
}

std::string CantorixImpl::_ReadOneBlockFromOutput() {
  if (!_CheckOutputNode()) return std::string();
  // The application's queue exists once the output node started as a tail.
  BaseNode::BlockQueue* queue = output_node->GetDownlinkDataQueue(nullptr);
  std::mutex* mutex = output_node->GetDownlinkDataQueueMutex(nullptr);
  std::condition_variable* condition = output_node->GetDownlinkDataQueueConditionVar(nullptr);
  // A null queue means the output node has not started as a tail, for example because it has
  // downlinks of its own; the read then returns empty at once.
  if (queue == nullptr || mutex == nullptr || condition == nullptr) return std::string();

  std::unique_lock<std::mutex> lock(*mutex);
  for (;;) {
    if (_StopRequested()) return std::string();  // wins over queued blocks
    if (!queue->empty()) {
      std::string block = std::move(queue->front());
      queue->pop_front();
      return block;
    }
    // Without a stop flag, a stopped chain is the only way out.
    if (stop_flag == nullptr && !chain_running.load()) return std::string();
    // Setting the stop flag or stopping the chain notifies nothing, so the wait is bounded; either
    // is seen within about 100 ms.
    condition->wait_until(lock, SteadyClock::now() + kReadWakeInterval);
  }
}

int CantorixImpl::DetectHotword() {
  if (hotword_detection_node == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoHotwordNode);
    return 0;
  }
  // The block is read and discarded, so each call waits for the next block, or for a stop, before
  // asking for the index.
  _ReadOneBlockFromOutput();
  return hotword_detection_node->HotwordDetected();
}

const std::string CantorixImpl::DetectHotword(int& index) {
  if (hotword_detection_node == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoHotwordNode);
    return std::string();
  }
  std::string block = _ReadOneBlockFromOutput();
  index = hotword_detection_node->HotwordDetected();
  return block;
}

std::string CantorixImpl::Listen(int ms) {
  if (!_CheckOutputNode()) return std::string();
  const std::int64_t block_ms = output_node->output_format.block_ms;
  if (block_ms <= 0 || ms <= 0) return std::string();
  // Rounds up to whole blocks. For example, ms 50 with 8 ms blocks gives (50 + 7) / 8 = 7 blocks,
  // which is 56 ms. It ends early on an empty read, which means a stop or a stopped chain.
  const std::int64_t count = (std::int64_t(ms) + block_ms - 1) / block_ms;
  std::string result;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string block = _ReadOneBlockFromOutput();
    if (block.empty()) break;
    result += block;
  }
  return result;
}

std::string CantorixImpl::Listen() {
  if (!_CheckOutputNode()) return std::string();
  // Exactly one block.
  return Listen(output_node->output_format.block_ms);
}

std::string CantorixImpl::ListenToSilence(int silence_ms, int max_ms) {
  return ListenToSilence(nullptr, silence_ms, max_ms);
}

const std::string CantorixImpl::ListenToSilence(void (*on_direction)(int), int silence_ms, int max_ms) {
  if (!_CheckOutputNode()) return std::string();
  const int block_ms = output_node->output_format.block_ms;
  {
    std::lock_guard<std::mutex> lock(chain_shared_data->vad_mutex);
    // A VAD node reports its presence while the chain starts; the head clears the flag on each
    // start.
    if (!chain_shared_data->vad_node_present) {
      CANTORIX_LOG_ERROR(main_logger, kNoVadNode);
      return std::string();
    }
  }
  const std::int64_t silence_ns = std::int64_t(silence_ms) * 1000000;
  const std::int64_t max_ns = std::int64_t(max_ms) * 1000000;
  const std::int64_t start_ns = NowNs();
  // Starting as active makes the first inactive block start the silence timer. With silence_ms
  // 500, the loop ends once more than 500 ms have passed since that block with no active block
  // between; any active block resets the timer.
  bool previous_active = true;  // the call begins as if voice were going on
  int last_direction = -1;
  std::int64_t silence_start_ns = 0;
  std::string result;
  bool done = false;
  do {
    std::string block = Listen(block_ms);
    if (block.empty()) {
      // Nothing to read (stop flag set, or no blocks): keep checking the
      // limits without spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(block_ms > 0 ? block_ms : 1));
    }
    result += block;
    if (on_direction != nullptr) {
      const int direction = GetDirection();
      // last_direction starts at -1, so the callback fires for the first direction unless it is
      // -1, the value returned when no direction node is registered.
      if (direction != last_direction) {
        on_direction(direction);
        last_direction = direction;
      }
    }
    bool active;
    {
      std::lock_guard<std::mutex> lock(chain_shared_data->vad_mutex);
      active = chain_shared_data->vad_active;
    }
    if (active) {
      previous_active = true;
      done = false;
    } else {
      if (previous_active) silence_start_ns = NowNs();
      done = (NowNs() - silence_start_ns) > silence_ns;
      previous_active = false;
    }
  } while (!done && (NowNs() - start_ns) <= max_ns);
  return result;
}

int CantorixImpl::GetDirection() {
  if (direction_manager_node == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoDirectionNode);
    return -1;
  }
  return direction_manager_node->GetDirection();
}

void CantorixImpl::SetDirection(int direction) {
  if (direction_manager_node == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoDirectionNode);
    return;
  }
  direction_manager_node->SetDirection(direction);
}

bool CantorixImpl::GetVad() {
  std::lock_guard<std::mutex> lock(chain_shared_data->vad_mutex);
  if (!chain_shared_data->vad_node_present) {
    CANTORIX_LOG_ERROR(main_logger, kNoVadNode);
    return false;
  }
  return chain_shared_data->vad_active;
}

void CantorixImpl::SetChainState(ChainState state) {
  std::lock_guard<std::mutex> lock(chain_shared_data->state_mutex);
  chain_shared_data->chain_state = state;
  CANTORIX_LOG_INFO(main_logger, "ChainState changed to " << static_cast<int>(state));
}

void CantorixImpl::Pause() {
  if (chain_head == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoHead);
    return;
  }
  // Only the head is paused: its StoreBlock drops blocks, so every node below it simply waits for
  // input.
  chain_head->Pause();
}

void CantorixImpl::Resume() {
  if (chain_head == nullptr) {
    CANTORIX_LOG_ERROR(main_logger, kNoHead);
    return;
  }
  chain_head->Resume();
}

ChainSharedData* CantorixImpl::GetChainSharedDataPtr() { return chain_shared_data.get(); }

// Falls back to 1 channel, and GetNumOutputRate to 16000 Hz, while no output node is registered.
int CantorixImpl::GetNumOutputChannels() { return output_node ? output_node->output_format.channels : 1; }

int CantorixImpl::GetNumOutputRate() { return output_node ? output_node->output_format.sample_rate : 16000; }

}  // namespace cantorix
