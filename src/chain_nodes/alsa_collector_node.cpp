// ALSA capture: the device is opened and configured at start, a capture
// thread at SCHED_RR 50 reads it into the ring buffer, and the worker
// decimates 8 ms blocks out of it.
#include <cantorix/alsa_collector_node.h>

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "capture_decimator.h"
#include "capture_ring.h"
#include "logging.h"

namespace cantorix {
namespace {

constexpr int kCaptureChannels = 8;
constexpr int kRingFramesPerChannel = 16384;
constexpr int kCaptureThreadPriority = 50;
constexpr unsigned kMaxBufferTimeUs = 500000;
constexpr unsigned kPeriodsPerBuffer = 48;
// The capture thread looks at its stop flag at least this often, whatever
// the device does.
constexpr int kDeviceWaitMs = 100;
constexpr auto kPollInterval = std::chrono::milliseconds(1);

}  // namespace

class AlsaCollectorNodeImpl : public AlsaCollectorNode {
 public:
  AlsaCollectorNodeImpl(std::string device, int, int, bool interleaved);

  bool OnStartThread() override;
  std::string FetchBlock(bool& exit) override;
  std::string ProcessBlock(std::string block, bool& exit) override;
  bool OnJoinThread() override;
  void Pause() override { CANTORIX_LOG_INFO(logger, "AlsaCollectorNode pause"); }
  void Resume() override { CANTORIX_LOG_INFO(logger, "AlsaCollectorNode resume"); }

 private:
  bool _OpenDevice();
  void _Capture();
  void _CleanUp();
  std::string _PacedSilence();

  std::string device_name;
  int channel_count = kCaptureChannels;
  // Writer: the capture thread; reader: the worker thread.
  CaptureRing ring_buffer;
  // Opened and configured on the application thread at start, then used by
  // the capture thread only, closed after that thread was joined.
  snd_pcm_t* pcm_handle = nullptr;
  snd_pcm_uframes_t period_frames = 0;
  std::vector<float> read_buffer;
  // Set by the stop (and by a failing start) to end the capture thread.
  std::atomic<bool> stop_flag{false};
  // Set by the capture thread when it ended on a device error.
  std::atomic<bool> capture_ended{false};
  std::unique_ptr<std::thread> capture_thread;
  log4cplus::Logger logger;
  int capture_rate_hz = kCaptureRateHz;
  int fetch_frames = kCaptureBlockFrames;
  int block_ms = kCaptureBlockMs;
  std::uint8_t decimation_factor = kDecimationFactor;
  // Worker thread only between start and stop.
  CaptureDecimator decimator;
  std::chrono::steady_clock::time_point next_silence;
  bool silence_logged = false;
};

AlsaCollectorNodeImpl::AlsaCollectorNodeImpl(std::string device, int, int, bool interleaved)
    : device_name(std::move(device)), logger(MainLogger()) {
  output_format.node_type = ALSA_COLLECTOR_NODE;
  output_format.block_ms = kCaptureBlockMs;
  output_format.sample_rate = kDecimatedRateHz;
  output_format.channels = kCaptureChannels;
  output_format.interleaved = interleaved;
  process_returns_interleaved = false;
}

AlsaCollectorNode* AlsaCollectorNode::Create(std::string device, int unused, bool interleaved) {
  return new AlsaCollectorNodeImpl(std::move(device), unused, 0, interleaved);
}

AlsaCollectorNode* AlsaCollectorNode::Create(std::string device, int unused1, int unused2, bool interleaved) {
  return new AlsaCollectorNodeImpl(std::move(device), unused1, unused2, interleaved);
}

bool AlsaCollectorNodeImpl::OnStartThread() {
  stop_flag = false;
  capture_ended = false;
  silence_logged = false;
  if (!ring_buffer.Init(channel_count * kRingFramesPerChannel)) {
    CANTORIX_LOG_ERROR(logger, "Initialize RingBuffer failed, buffer size should be power of 2.");
    _CleanUp();
    return false;
  }
  CANTORIX_LOG_INFO(logger, "Initialize RingBuffer successed. ");
  conv_frames = fetch_frames / decimation_factor;
  conv_channels = channel_count;
  if (!decimator.Init(channel_count, channel_count)) {
    CANTORIX_LOG_ERROR(logger, "Init resampler failed!");
    _CleanUp();
    return false;
  }
  // Opening here, not on the capture thread, lets a missing or unfit
  // device fail the start instead of leaving a chain without audio.
  if (!_OpenDevice()) {
    _CleanUp();
    return false;
  }

  CANTORIX_LOG_INFO(logger, "Initializing Capture Thread... ");
  try {
    capture_thread.reset(new std::thread(&AlsaCollectorNodeImpl::_Capture, this));
  } catch (const std::exception& error) {
    // No thread (the system is out of threads or memory): close the device
    // here, as the failed start gets no OnJoinThread.
    CANTORIX_LOG_ERROR(logger, "AlsaCollectorNode cannot make its capture thread: " << error.what());
    _CleanUp();
    return false;
  }
  sched_param param;
  std::memset(&param, 0, sizeof(param));
  param.sched_priority = kCaptureThreadPriority;
  const int rc = pthread_setschedparam(capture_thread->native_handle(), SCHED_RR, &param);
  if (rc != 0) {
    CANTORIX_LOG_INFO(logger, "Failed to setschedparam: " << std::strerror(rc));
    // The node gets no OnJoinThread after a failed start: stop and join the
    // capture thread and close the device here.
    _CleanUp();
    return false;
  }
  CANTORIX_LOG_THREAD_STARTED(logger, "AlsaCollectorNode");
  return true;
}

bool AlsaCollectorNodeImpl::_OpenDevice() {
  int err = snd_pcm_open(&pcm_handle, device_name.c_str(), SND_PCM_STREAM_CAPTURE, 0);
  if (err < 0) {
    pcm_handle = nullptr;
    CANTORIX_LOG_ERROR(logger, "Unable to open PCM device: " << snd_strerror(err));
    return false;
  }
  snd_pcm_hw_params_t* params = nullptr;
  if ((err = snd_pcm_hw_params_malloc(&params)) < 0) {
    CANTORIX_LOG_ERROR(logger, "Cannot allocate hardware parameter structure " << snd_strerror(err));
    return false;
  }
  std::unique_ptr<snd_pcm_hw_params_t, void (*)(snd_pcm_hw_params_t*)> owned(params, snd_pcm_hw_params_free);

  const auto fail = [&](const char* what, int code) {
    CANTORIX_LOG_ERROR(logger, what << snd_strerror(code));
    return false;
  };
  if ((err = snd_pcm_hw_params_any(pcm_handle, params)) < 0)
    return fail("Cannot initialize hardware parameter structure ", err);
  if ((err = snd_pcm_hw_params_set_access(pcm_handle, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return fail("Cannot set access type ", err);
  if ((err = snd_pcm_hw_params_set_format(pcm_handle, params, SND_PCM_FORMAT_FLOAT_LE)) < 0)
    return fail("Cannot set format ", err);
  unsigned rate = static_cast<unsigned>(capture_rate_hz);
  if ((err = snd_pcm_hw_params_set_rate_near(pcm_handle, params, &rate, nullptr)) < 0)
    return fail("Cannot set rate ", err);
  if (rate != static_cast<unsigned>(capture_rate_hz)) {
    CANTORIX_LOG_ERROR(logger, "Sample rate not support " << capture_rate_hz);
    return false;
  }
  CANTORIX_LOG_INFO(logger, "Sample rate is  " << rate);
  if ((err = snd_pcm_hw_params_set_channels(pcm_handle, params, static_cast<unsigned>(channel_count))) < 0)
    return fail("Cannot set channels ", err);

  unsigned buffer_time_us = 0;
  if ((err = snd_pcm_hw_params_get_buffer_time_max(params, &buffer_time_us, nullptr)) < 0)
    return fail("Cannot get buffer time ", err);
  CANTORIX_LOG_DEBUG_FMT(logger, "Buffer time max is %d", static_cast<int>(buffer_time_us));
  if (buffer_time_us != 0) {
    buffer_time_us = std::min(buffer_time_us, kMaxBufferTimeUs);
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm_handle, params, &buffer_time_us, nullptr)) < 0)
      return fail("Cannot set Buffer time ", err);
    unsigned period_time_us = buffer_time_us / kPeriodsPerBuffer;
    if ((err = snd_pcm_hw_params_set_period_time_near(pcm_handle, params, &period_time_us, nullptr)) < 0)
      return fail("Cannot set Period time ", err);
  }
  if ((err = snd_pcm_hw_params(pcm_handle, params)) < 0) return fail("Cannot set params ", err);
  snd_pcm_hw_params_get_period_size(params, &period_frames, nullptr);
  CANTORIX_LOG_DEBUG_FMT(logger, "Chunk size is %d", static_cast<int>(period_frames));
  CANTORIX_LOG_INFO(logger, "Finish setting Alsa hardware params.");
  read_buffer.assign(period_frames * static_cast<std::size_t>(channel_count), 0.0f);
  return true;
}

void AlsaCollectorNodeImpl::_Capture() {
  while (!stop_flag.load()) {
    if (snd_pcm_state(pcm_handle) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_handle);
    // A bounded wait: a stalled device cannot keep the stop waiting.
    const int ready = snd_pcm_wait(pcm_handle, kDeviceWaitMs);
    snd_pcm_sframes_t n = ready;
    if (ready > 0) n = snd_pcm_readi(pcm_handle, read_buffer.data(), period_frames);
    if (ready == 0) continue;
    if (n == -EAGAIN || (n >= 0 && static_cast<snd_pcm_uframes_t>(n) < period_frames)) {
      CANTORIX_LOG_ERROR(logger, "Wait for a PCM device to become ready");
      snd_pcm_wait(pcm_handle, kDeviceWaitMs);
    } else if (n == -EPIPE || n == -ESTRPIPE) {
      // Overrun (or suspend): frames were lost; re-prepare and go on.
      CANTORIX_LOG_ERROR(logger, "Overrun Error");
      const int err = snd_pcm_recover(pcm_handle, static_cast<int>(n), 1);
      if (err < 0) {
        CANTORIX_LOG_ERROR(logger, "Read Error: " << snd_strerror(err));
        capture_ended = true;
        return;
      }
      continue;
    } else if (n < 0) {
      CANTORIX_LOG_ERROR(logger, "Read Error: " << snd_strerror(static_cast<int>(n)));
      capture_ended = true;
      return;
    }
    if (n > 0) {
      const auto floats = static_cast<std::int32_t>(n * channel_count);
      const std::int32_t written = ring_buffer.Write(read_buffer.data(), floats);
      if (written < floats) CANTORIX_LOG_DEBUG_FMT(logger, "Write lost %d \n", floats - written);
    }
  }
}

std::string AlsaCollectorNodeImpl::FetchBlock(bool& exit) {
  if (capture_ended.load()) return _PacedSilence();
  std::int32_t read_lost = 0;
  std::string block = ring_buffer.FetchBlock(
      fetch_frames * channel_count, kPollInterval,
      [&] { return exit || stop_flag.load() || capture_ended.load(); }, &read_lost);
  if (read_lost > 0) CANTORIX_LOG_DEBUG_FMT(logger, "read lost %d", read_lost);
  return block;
}

// After capture ended on an error there is nothing to wait for: silence at
// the pace of real blocks, instead of a real-time thread spinning out
// instant zero blocks.
std::string AlsaCollectorNodeImpl::_PacedSilence() {
  const auto now = std::chrono::steady_clock::now();
  if (!silence_logged) {
    CANTORIX_LOG_ERROR(logger, "AlsaCollectorNode capture ended, delivering silence until the chain stops.");
    silence_logged = true;
    next_silence = now;
  }
  next_silence += std::chrono::milliseconds(block_ms);
  if (next_silence < now) next_silence = now;
  std::this_thread::sleep_until(next_silence);
  return std::string(static_cast<std::size_t>(fetch_frames) * channel_count * sizeof(float), '\0');
}

std::string AlsaCollectorNodeImpl::ProcessBlock(std::string block, bool&) {
  return decimator.ProcessBlock(block);
}

bool AlsaCollectorNodeImpl::OnJoinThread() {
  stop_flag = true;  // ends the capture thread's loop and any fetch wait
  _WaitForWorkerLoopExit();
  _CleanUp();
  CANTORIX_LOG_THREAD_JOINED(logger, "AlsaCollectorNode");
  return true;
}

void AlsaCollectorNodeImpl::_CleanUp() {
  stop_flag = true;
  if (capture_thread) {
    if (capture_thread->joinable()) capture_thread->join();
    capture_thread.reset();
  }
  if (pcm_handle != nullptr) {
    snd_pcm_close(pcm_handle);
    pcm_handle = nullptr;
  }
  std::vector<float>().swap(read_buffer);
  ring_buffer.Release();
  decimator.Release();
  CANTORIX_LOG_DEBUG(logger, "Clean up!");
}

}  // namespace cantorix
