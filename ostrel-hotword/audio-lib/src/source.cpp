/*
 * Implements the pull sources and message helpers declared in source.h. WavSource reads only after
 * start has accepted the file's own rate, and hands out frames from the reader until it is
 * exhausted. DummySource paces zero-filled frames against a steady-clock deadline that start
 * resets and each read moves on by one frame. On both, a read before start or after stop yields
 * nullopt rather than an error.
 */
#include "audio-lib/src/source.h"

#include <limits>
#include <thread>

namespace ostrel::audio {

Status WavSource::start(size_t sample_rate) {
  if (sample_rate != sample_rate_) {
    return Error("Sample rate mismatch model:" + std::to_string(sample_rate) + " file:" + std::to_string(sample_rate_));
  }
  is_running_ = true;
  return Ok();
}

Result<std::optional<std::vector<int16_t>>> WavSource::read() {
  if (!is_running_) return std::optional<std::vector<int16_t>>();
  // Capping the frame at what the reader has left makes only the final frame shorter than
  // samples_per_frame.
  std::vector<int16_t> frame(std::min<size_t>(samples_per_frame_, reader_.remaining()));
  OSTREL_TRY_ASSIGN(size_t n, reader_.read_i16(frame));
  if (n == 0) return std::optional<std::vector<int16_t>>();
  // Trims the frame when the reader delivered fewer samples than asked.
  frame.resize(n);
  return std::optional<std::vector<int16_t>>(std::move(frame));
}

Status WavSource::stop() {
  is_running_ = false;
  return Ok();
}

std::string WavSource::debug_string() const {
  return "WavSource { sample_rate: " + std::to_string(sample_rate_) +
         ", samples_per_frame: " + std::to_string(samples_per_frame_) +
         ", sample_count: " + std::to_string(sample_count_) + ", is_running: " + (is_running_ ? "true" : "false") +
         " }";
}

DummySource DummySource::for_frame_size(size_t frame_size) { return DummySource(frame_size); }

Status DummySource::start(size_t sample_rate) {
  if (sample_rate == 0) return Error("DummySource needs a sample rate of at least 1 Hz");
  // Every read hands out one frame: a frame that no vector can hold (a 32-bit
  // address space) is refused here rather than failing in read().
  if (frame_size_ > std::vector<int16_t>().max_size()) {
    return Error("DummySource frame of " + std::to_string(frame_size_) + " samples cannot be held in memory");
  }
  // Example: at 16000 Hz this is 62500 ns, so a 128-sample frame lasts 8,000,000 ns (8 ms).
  const uint64_t per_sample_ns = 1000000000ull / sample_rate;
  const uint64_t max_ns = static_cast<uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  // Dividing instead of multiplying keeps the range test itself from overflowing; a frame size of
  // 0 skips it and gives a zero frame duration.
  if (frame_size_ != 0 && per_sample_ns > max_ns / frame_size_) {
    return Error("DummySource frame of " + std::to_string(frame_size_) + " samples at " +
                 std::to_string(sample_rate) + " Hz is too long");
  }
  running_ = true;
  frame_duration_ = std::chrono::nanoseconds(static_cast<int64_t>(per_sample_ns * frame_size_));
  // Reset on every start, so a restarted source paces from now instead of catching up on the
  // stopped time.
  next_deadline_ = std::chrono::steady_clock::now() + frame_duration_;
  return Ok();
}

Result<std::optional<std::vector<int16_t>>> DummySource::read() {
  if (!running_) return std::optional<std::vector<int16_t>>();
  if (std::chrono::steady_clock::now() < next_deadline_) std::this_thread::sleep_until(next_deadline_);
  // Advancing from the old deadline rather than from now keeps the long-run rate exact: a caller
  // that fell behind gets frames back to back until it catches up.
  next_deadline_ += frame_duration_;
  return std::optional<std::vector<int16_t>>(std::vector<int16_t>(frame_size_, 0));
}

Status DummySource::stop() {
  running_ = false;
  return Ok();
}

Message Message::make(int64_t timestamp, std::vector<int16_t> samples) {
  Message m;
  m.header.timestamp = timestamp;
  m.header.sample_count = samples.size();
  m.samples = std::move(samples);
  return m;
}

std::string AudioControl::debug_string() const {
  switch (kind) {
    case Kind::Start: return "Start { sample_rate: " + std::to_string(sample_rate) + " }";
    case Kind::Stop: return "Stop";
    case Kind::Exit: return "Exit";
  }
  // Reached only for a kind value outside the three enumerators.
  return "";
}

Error invalid_toolchain_name(int32_t code, const std::string& description) {
  return Error("error #" + std::to_string(code) + " in audio driver '" + description + "'");
}

}  // namespace ostrel::audio
