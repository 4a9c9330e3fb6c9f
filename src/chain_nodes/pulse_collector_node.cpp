// PulseAudio capture: a threaded main loop whose read callback feeds the
// ring buffer, and a worker that decimates 8 ms blocks out of it.
#include <cantorix/pulse_collector_node.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "capture_decimator.h"
#include "capture_ring.h"
#include "logging.h"

namespace cantorix {
namespace {

constexpr int kRingFramesPerChannel = 32768;  // about 0.68 s at 48 kHz
constexpr int kMinOutputChannels = 8;
constexpr int kContextWaitTries = 10002;      // 1 ms apart: about 10 s
constexpr int kStreamWaitTries = 1002;        // 10 ms apart: about 10 s
// Server fragments of about 10 ms: the default attributes deliver up to 2 s
// at once, more than the ring holds.
constexpr pa_usec_t kFragmentUsec = 10000;
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// Owners of the PulseAudio objects. A stream and a context drop their
// callbacks before they go, so none reaches a node that is being released;
// the main loop must be stopped before either of them is released.
struct StreamRelease {
  void operator()(pa_stream* s) const {
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
struct ContextRelease {
  void operator()(pa_context* c) const {
    pa_context_set_state_callback(c, nullptr, nullptr);
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct MainloopRelease {
  void operator()(pa_threaded_mainloop* m) const {
    pa_threaded_mainloop_stop(m);
    pa_threaded_mainloop_free(m);
  }
};

}  // namespace

class PulseCollectorNodeImpl : public PulseCollectorNode {
 public:
  PulseCollectorNodeImpl(std::string source_name, int sample_rate, int block_ms, bool interleaved);
  // The chain is stopped by then; this only keeps the release order.
  ~PulseCollectorNodeImpl() override { _CleanUp(); }

  bool OnStartThread() override;
  std::string FetchBlock(bool& exit) override;
  std::string ProcessBlock(std::string block, bool& exit) override;
  bool OnJoinThread() override;
  void Pause() override { _CorkRecordStream(); }
  void Resume() override { _UncorkRecordStream(); }

 private:
  bool _Connect();
  bool _GetSourceInfo();
  bool _ConnectRecordStream();
  void _CorkRecordStream();
  void _UncorkRecordStream();
  // Releases the PulseAudio objects, the ring and the decimator.
  void _CleanUp();

  // Owns what a start opens until the start completes: a start that fails
  // anywhere releases it all when the guard goes out of scope.
  class StartGuard {
   public:
    explicit StartGuard(PulseCollectorNodeImpl& node) : node_(node) {}
    ~StartGuard() {
      if (!completed_) node_._CleanUp();
    }
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
    void Complete() { completed_ = true; }

   private:
    PulseCollectorNodeImpl& node_;
    bool completed_ = false;
  };
  void GetSourceInfoCallback(const pa_source_info* info, int eol);
  void _OnReadable();

  // State callbacks: wake the start's waits, and once the node captures,
  // report a server or stream that fails (else capture would just stop).
  static void _OnContextState(pa_context* c, void* self);
  static void _OnStreamState(pa_stream* s, void* self);
  static void _SourceInfoAdapter(pa_context*, const pa_source_info* info, int eol, void* self);
  static void _ReadAdapter(pa_stream*, size_t, void* self);

  // Every call into libpulse from the application or worker thread holds the
  // main loop's lock; the callbacks run with it held. source_info_failed,
  // corked and the PulseAudio objects are touched only under it (or while
  // the main loop is not running).
  std::string source_name;
  pa_sample_spec sample_spec{};
  pa_channel_map channel_map{};
  // Released by _CleanUp in the one safe order: the main loop stopped, then
  // the stream, the context and the main loop itself.
  std::unique_ptr<pa_threaded_mainloop, MainloopRelease> mainloop;
  std::unique_ptr<pa_context, ContextRelease> context;
  std::unique_ptr<pa_stream, StreamRelease> stream;
  bool source_info_failed = false;
  bool corked = true;
  bool capturing = false;  // between a completed start and the stop
  bool flat_volume = false;
  // Writer: the main loop's read callback; reader: the worker thread.
  CaptureRing ring_buffer;
  log4cplus::Logger logger;
  int capture_rate_hz;
  int fetch_frames;
  std::uint8_t decimation_factor = kDecimationFactor;
  int captured_channels = 0;
  // Worker thread only between start and stop.
  CaptureDecimator decimator;
};

PulseCollectorNodeImpl::PulseCollectorNodeImpl(std::string name, int sample_rate, int block_ms, bool interleaved)
    : source_name(std::move(name)),
      logger(MainLogger()),
      capture_rate_hz(sample_rate),
      fetch_frames(block_ms * kCaptureRateHz / 1000) {
  output_format.node_type = PULSE_COLLECTOR_NODE;
  output_format.block_ms = block_ms;
  output_format.sample_rate = kDecimatedRateHz;
  output_format.interleaved = interleaved;
  input_format.block_ms = block_ms;
  process_returns_interleaved = false;
}

PulseCollectorNode* PulseCollectorNode::Create(std::string source_name, int sample_rate, bool interleaved) {
  return new PulseCollectorNodeImpl(std::move(source_name), sample_rate, kCaptureBlockMs, interleaved);
}

PulseCollectorNode* PulseCollectorNode::Create(std::string source_name, int sample_rate, int, bool interleaved) {
  return new PulseCollectorNodeImpl(std::move(source_name), sample_rate, kCaptureBlockMs, interleaved);
}

PulseCollectorNode* PulseCollectorNode::Create_48Kto16K(std::string source_name, int, bool interleaved) {
  return new PulseCollectorNodeImpl(std::move(source_name), kCaptureRateHz, kCaptureBlockMs, interleaved);
}

void PulseCollectorNodeImpl::_OnContextState(pa_context* c, void* self) {
  auto* node = static_cast<PulseCollectorNodeImpl*>(self);
  const pa_context_state_t state = pa_context_get_state(c);
  if (node->capturing && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)) {
    CANTORIX_LOG_ERROR(node->logger,
                       "PulseCollectorNode lost the sound server: " << pa_strerror(pa_context_errno(c)));
  }
  pa_threaded_mainloop_signal(node->mainloop.get(), 0);
}

void PulseCollectorNodeImpl::_OnStreamState(pa_stream* s, void* self) {
  auto* node = static_cast<PulseCollectorNodeImpl*>(self);
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (node->capturing && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
    CANTORIX_LOG_ERROR(node->logger, "PulseCollectorNode record stream failed: "
                                         << pa_strerror(pa_context_errno(pa_stream_get_context(s))));
  }
  pa_threaded_mainloop_signal(node->mainloop.get(), 0);
}

void PulseCollectorNodeImpl::_SourceInfoAdapter(pa_context*, const pa_source_info* info, int eol, void* self) {
  static_cast<PulseCollectorNodeImpl*>(self)->GetSourceInfoCallback(info, eol);
}

void PulseCollectorNodeImpl::_ReadAdapter(pa_stream*, size_t, void* self) {
  static_cast<PulseCollectorNodeImpl*>(self)->_OnReadable();
}

bool PulseCollectorNodeImpl::OnStartThread() {
  StartGuard opened(*this);
  if (capture_rate_hz != kCaptureRateHz) {
    CANTORIX_LOG_ERROR(logger, "PulseCollectorNode: only supports " << kCaptureRateHz
                                                                    << " input sample rate for now! ");
    return false;
  }
  if (!_Connect() || !_GetSourceInfo()) {
    return false;
  }

  CANTORIX_LOG_INFO(logger, "The source's original info: name: "
                                << source_name << ", rate: " << sample_spec.rate
                                << ", format: " << pa_sample_format_to_string(sample_spec.format)
                                << ", channels:" << static_cast<int>(sample_spec.channels));
  input_format.sample_rate = static_cast<int>(sample_spec.rate);
  input_format.channels = sample_spec.channels;
  if (static_cast<int>(sample_spec.rate) != kCaptureRateHz) {
    CANTORIX_LOG_ERROR(logger, "PulseCollectorNode the sample rate can not be negotiated, it's fixed to "
                                   << kCaptureRateHz << " for now!");
    CANTORIX_LOG_ERROR(logger,
                       "PulseCollectorNode it's for bypassing the resamplers inside PulseAudio since we have "
                       "builtin resampler in this node.");
    CANTORIX_LOG_ERROR(logger, "PulseCollectorNode please configure PulseAudio to work at a default "
                                   << kCaptureRateHz << " sample rate.");
    return false;
  }

  if (channel_map.channels != sample_spec.channels) {
    pa_channel_map_init_auto(&channel_map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }
  sample_spec.format = PA_SAMPLE_FLOAT32LE;
  sample_spec.rate = static_cast<uint32_t>(capture_rate_hz);
  captured_channels = sample_spec.channels;
  output_format.channels = std::max(captured_channels, kMinOutputChannels);
  CANTORIX_LOG_INFO(logger, "The source's negotiated info: name: "
                                << source_name << ", rate: " << sample_spec.rate
                                << ", format: " << pa_sample_format_to_string(sample_spec.format)
                                << ", channels:" << captured_channels << ", flat volume: " << flat_volume);

  fetch_frames = kCaptureBlockMs * (kCaptureRateHz / 1000);
  if (!ring_buffer.Init(captured_channels * kRingFramesPerChannel)) {
    CANTORIX_LOG_ERROR(logger, "Initialize RingBuffer failed, buffer size should be power of 2.");
    return false;
  }
  CANTORIX_LOG_INFO(logger, "Initialize RingBuffer successed. ");
  if (!decimator.Init(captured_channels, output_format.channels)) {
    CANTORIX_LOG_ERROR(logger, "Init resampler failed!");
    return false;
  }
  if (!_ConnectRecordStream()) {
    return false;
  }

  conv_frames = fetch_frames / decimation_factor;
  conv_channels = output_format.channels;
  CANTORIX_LOG_DEBUG_FMT(logger, "PulseCollectorNode input: channels %d rate %d, output: channels %d rate %d",
                         captured_channels, kCaptureRateHz, output_format.channels, kDecimatedRateHz);
  opened.Complete();
  CANTORIX_LOG_THREAD_STARTED(logger, "PulseCollectorNode");
  return true;
}

bool PulseCollectorNodeImpl::_Connect() {
  mainloop.reset(pa_threaded_mainloop_new());
  pa_mainloop_api* mainloop_api = mainloop ? pa_threaded_mainloop_get_api(mainloop.get()) : nullptr;
  context.reset(mainloop_api ? pa_context_new(mainloop_api, "cantorix sdk") : nullptr);
  if (context == nullptr) {
    CANTORIX_LOG_ERROR(logger, "pa_context_new() failed");
    return false;
  }
  pa_context_set_state_callback(context.get(), &PulseCollectorNodeImpl::_OnContextState, this);
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    CANTORIX_LOG_ERROR(logger, "pa_context_connect(): " << pa_strerror(pa_context_errno(context.get())));
    return false;
  }
  CANTORIX_LOG_INFO(logger, "pulseaudio context connecting...");
  if (pa_threaded_mainloop_start(mainloop.get()) < 0) {
    CANTORIX_LOG_ERROR(logger, "pa_context_connect() failed asnychronously: main loop not started");
    return false;
  }

  for (int attempt = 1;; ++attempt) {
    pa_threaded_mainloop_lock(mainloop.get());
    const pa_context_state_t state = pa_context_get_state(context.get());
    const int error = pa_context_errno(context.get());
    pa_threaded_mainloop_unlock(mainloop.get());
    CANTORIX_LOG_DEBUG(logger, "context state: " << static_cast<int>(state));
    if (state == PA_CONTEXT_READY) break;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED || attempt >= kContextWaitTries) {
      CANTORIX_LOG_ERROR(logger, "pa_context_connect() failed asnychronously: " << pa_strerror(error));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CANTORIX_LOG_INFO(logger, "pulseaudio context connected to the server.");
  return true;
}

bool PulseCollectorNodeImpl::_GetSourceInfo() {
  CANTORIX_LOG_INFO(logger, "The target source name: " << source_name);
  const bool server_default = source_name.empty() || source_name == "default";
  pa_threaded_mainloop_lock(mainloop.get());
  source_info_failed = false;
  pa_operation* op = pa_context_get_source_info_by_name(
      context.get(), server_default ? nullptr : source_name.c_str(), &PulseCollectorNodeImpl::_SourceInfoAdapter, this);
  if (op == nullptr) {
    source_info_failed = true;
  } else {
    // Every call of the callback signals, so an unknown name ends the wait.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop.get());
    pa_operation_unref(op);
  }
  const bool failed = source_info_failed;
  pa_threaded_mainloop_unlock(mainloop.get());
  if (failed) CANTORIX_LOG_ERROR(logger, "Get source's info failed!");
  return !failed;
}

void PulseCollectorNodeImpl::GetSourceInfoCallback(const pa_source_info* info, int eol) {
  if (eol < 0) {
    source_info_failed = true;
  } else if (eol == 0 && info != nullptr) {
    source_name = info->name;
    sample_spec = info->sample_spec;
    channel_map = info->channel_map;
    flat_volume = (info->flags & PA_SOURCE_FLAT_VOLUME) != 0;
  }
  pa_threaded_mainloop_signal(mainloop.get(), 0);
}

bool PulseCollectorNodeImpl::_ConnectRecordStream() {
  pa_threaded_mainloop_lock(mainloop.get());
  stream.reset(pa_stream_new(context.get(), "cantorix recording", &sample_spec, &channel_map));
  if (stream == nullptr) {
    pa_threaded_mainloop_unlock(mainloop.get());
    CANTORIX_LOG_ERROR(logger, "pa_stream_new() failed!");
    return false;
  }
  pa_stream_set_state_callback(stream.get(), &PulseCollectorNodeImpl::_OnStreamState, this);
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sample_spec));
  const pa_stream_flags_t flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  // A refused connection shows up as the failed state below.
  (void)pa_stream_connect_record(stream.get(), source_name.c_str(), &attributes, flags);
  pa_threaded_mainloop_unlock(mainloop.get());

  for (int attempt = 1;; ++attempt) {
    pa_threaded_mainloop_lock(mainloop.get());
    const pa_stream_state_t state = pa_stream_get_state(stream.get());
    pa_threaded_mainloop_unlock(mainloop.get());
    CANTORIX_LOG_DEBUG(logger, "record stream state: " << static_cast<int>(state));
    if (state == PA_STREAM_READY) break;
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED || attempt >= kStreamWaitTries) {
      CANTORIX_LOG_ERROR(logger, "pa_stream_connect_record() failed asnychronously");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CANTORIX_LOG_INFO(logger, "Connected to PulseAudio server.");

  pa_threaded_mainloop_lock(mainloop.get());
  pa_stream_set_read_callback(stream.get(), &PulseCollectorNodeImpl::_ReadAdapter, this);
  capturing = true;
  pa_threaded_mainloop_unlock(mainloop.get());
  _UncorkRecordStream();
  return true;
}

// Main loop thread, lock held: moves every readable fragment into the ring.
void PulseCollectorNodeImpl::_OnReadable() {
  while (pa_stream_readable_size(stream.get()) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream.get(), &data, &bytes) < 0) return;
    if (bytes == 0) return;  // nothing left after all
    const auto floats = static_cast<std::int32_t>(bytes / sizeof(float));
    if (data != nullptr && floats > 0) {  // no data = a hole: nothing to write
      const std::int32_t written = ring_buffer.Write(static_cast<const float*>(data), floats);
      if (written < floats) {
        std::printf("collector: write lost %d\n", floats - written);
        std::fflush(stdout);
      }
    }
    pa_stream_drop(stream.get());
  }
}

std::string PulseCollectorNodeImpl::FetchBlock(bool& exit) {
  std::int32_t read_lost = 0;
  std::string block = ring_buffer.FetchBlock(
      fetch_frames * captured_channels, kPollInterval,
      [&] {
        if (!exit) exit = _ExitFlagSet();
        return exit;
      },
      &read_lost);
  if (read_lost > 0) CANTORIX_LOG_DEBUG_FMT(logger, "read lost %d", read_lost);
  return block;
}

std::string PulseCollectorNodeImpl::ProcessBlock(std::string block, bool&) {
  return decimator.ProcessBlock(block);
}

void PulseCollectorNodeImpl::_CorkRecordStream() {
  if (mainloop == nullptr) return;
  pa_threaded_mainloop_lock(mainloop.get());
  if (stream != nullptr && !corked) {
    pa_operation* op = pa_stream_cork(stream.get(), 1, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    corked = true;
    op = pa_stream_flush(stream.get(), nullptr, nullptr);
    if (op) pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(mainloop.get());
}

void PulseCollectorNodeImpl::_UncorkRecordStream() {
  if (mainloop == nullptr) return;
  pa_threaded_mainloop_lock(mainloop.get());
  if (stream != nullptr && corked) {
    pa_operation* op = pa_stream_cork(stream.get(), 0, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    corked = false;
  }
  pa_threaded_mainloop_unlock(mainloop.get());
}

bool PulseCollectorNodeImpl::OnJoinThread() {
  if (mainloop != nullptr) {
    pa_threaded_mainloop_lock(mainloop.get());
    capturing = false;  // what the stop tears down is no failure
    if (stream != nullptr && !corked) {
      pa_operation* op = pa_stream_cork(stream.get(), 1, nullptr, nullptr);
      if (op) pa_operation_unref(op);
      corked = true;
    }
    pa_threaded_mainloop_unlock(mainloop.get());
    // No callback writes into the ring from here on.
    pa_threaded_mainloop_stop(mainloop.get());
  }
  // The exit flag is set: the worker leaves its loop within one poll, and
  // only then may the ring and the decimators go.
  _WaitForWorkerLoopExit();
  _CleanUp();
  CANTORIX_LOG_THREAD_JOINED(logger, "PulseCollectorNode");
  return true;
}

void PulseCollectorNodeImpl::_CleanUp() {
  // The main loop is stopped first, so nothing below races a callback.
  if (mainloop.get()) pa_threaded_mainloop_stop(mainloop.get());
  stream.reset();
  context.reset();
  mainloop.reset();
  corked = true;
  capturing = false;
  ring_buffer.Release();
  decimator.Release();
}

}  // namespace cantorix
