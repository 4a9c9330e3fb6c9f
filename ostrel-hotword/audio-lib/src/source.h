// Pull sources of 16-bit audio frames: WavSource (the samples of a WAV file,
// frame by frame) and DummySource (silence paced in real time), plus the
// small records for passing audio between threads.
//
// Sources are used by one thread at a time. DummySource::read blocks its
// caller until the frame's deadline.
#ifndef OSTREL_AUDIO_SOURCE_H
#define OSTREL_AUDIO_SOURCE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio-lib/src/wav_reader.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::audio {

class Source {
 public:
  virtual ~Source() = default;
  // Begin delivering audio at this rate.
  virtual Status start(size_t sample_rate) = 0;
  // The next frame, or nullopt when the source has nothing (more) to deliver.
  virtual Result<std::optional<std::vector<int16_t>>> read() = 0;
  // Stop delivering; later reads return nothing.
  virtual Status stop() = 0;
};

class WavSource final : public Source {
 public:
  // Over a reader positioned at the first sample; stopped until start.
  WavSource(WavReader reader, size_t sample_rate, size_t samples_per_frame)
      : reader_(std::move(reader)),
        sample_rate_(sample_rate),
        samples_per_frame_(samples_per_frame),
        sample_count_(reader_.len()) {}

  // Succeeds only for the file's rate: "Sample rate mismatch model:{requested} file:{file}".
  Status start(size_t sample_rate) override;
  // Up to samples_per_frame samples in file order; only the last frame is
  // shorter. Reader errors pass through unchanged.
  Result<std::optional<std::vector<int16_t>>> read() override;
  Status stop() override;

  size_t sample_count() const { return sample_count_; }
  // "WavSource { sample_rate: 16000, samples_per_frame: 1024, sample_count: N, is_running: false }"
  std::string debug_string() const;

 private:
  WavReader reader_;
  size_t sample_rate_;
  size_t samples_per_frame_;
  size_t sample_count_;
  bool is_running_ = false;
};

class DummySource final : public Source {
 public:
  // Stopped, frame duration 1 s until start.
  static DummySource for_frame_size(size_t frame_size);

  // Frame duration = (1 s / rate, rounded down to whole ns) x frame_size; the
  // first deadline is one frame from now. A rate of 0, or a frame duration
  // beyond the clock's range, fails and leaves the source stopped.
  Status start(size_t sample_rate) override;
  // Sleeps until the next deadline (not at all when the caller is behind),
  // moves the deadline on by one frame, returns frame_size zeros.
  Result<std::optional<std::vector<int16_t>>> read() override;
  Status stop() override;

 private:
  explicit DummySource(size_t frame_size) : frame_size_(frame_size) {}
  std::chrono::nanoseconds frame_duration_{std::chrono::seconds(1)};
  size_t frame_size_;
  std::chrono::steady_clock::time_point next_deadline_ = std::chrono::steady_clock::now();
  bool running_ = false;
};

struct Header {
  int64_t timestamp = 0;
  uint64_t sample_count = 0;
};

struct Message {
  Header header;
  std::vector<int16_t> samples;
  // Header carries the timestamp and the number of samples.
  static Message make(int64_t timestamp, std::vector<int16_t> samples);
};

struct AudioControl {
  enum class Kind : uint8_t { Start = 0, Stop = 1, Exit = 2 };
  Kind kind = Kind::Stop;
  size_t sample_rate = 0;  // Start only
  // "Start { sample_rate: 16000 }", "Stop", "Exit"
  std::string debug_string() const;
};

class SinkCallback {
 public:
  explicit SinkCallback(std::function<void()> callable) : callable_(std::move(callable)) {}
  void invoke() const { callable_(); }

 private:
  std::function<void()> callable_;
};

// The component's error: "error #{code} in audio driver '{description}'".
Error invalid_toolchain_name(int32_t code, const std::string& description);

}  // namespace ostrel::audio

#endif  // OSTREL_AUDIO_SOURCE_H
