/*
 * Buffers incoming samples, cuts them into frames at positions given by the frame options,
 * prepares each frame and passes it to the MfccComputer. accept_wave_form appends to pending_,
 * counts the complete frames, fills one matrix row per frame through process_frame, then erases
 * the samples those frames consumed. Frame indices therefore count from the front of what remains
 * pending. frame_ and scratch_ are reused for every frame.
 */
#include "mfcc-lib/src/online_feature/online_feature_computer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "mfcc-lib/src/maths/maths.h"
#include "mfcc-lib/src/online_feature/dither.h"

namespace ostrel::mfcc {
namespace {

// Sum of squares floored at f32 epsilon, so an all-zero frame gives ln(2^-23) instead of -inf.
float LogEnergy(std::span<const float> x) {
  float sum = 0.0f;
  for (float v : x) sum += v * v;
  return std::log(std::max(sum, kF32Epsilon));
}

}  // namespace

OnlineFeatureComputer::OnlineFeatureComputer(MfccComputer computer, WindowFunction window)
    : computer_(std::move(computer)),
      sample_freq_(computer_.frame_options().sample_freq),
      window_(std::move(window)),
      frame_(computer_.frame_options().padded_window_size()),
      scratch_(std::make_unique<MfccComputer::Scratch>(computer_)) {
  pending_.reserve(2 * static_cast<size_t>(computer_.frame_options().window_size()));
}

Result<OnlineFeatureComputer> OnlineFeatureComputer::create(const MfccOptions& options) {
  const FrameExtractionOptions& frame = options.frame_options;
  // Checked before check_size_limits, so a zero-length window reports this message with the rate
  // and length.
  if (frame.window_size() < 1) {
    return Error("Frame length must be at least one sample: sample_freq " + std::to_string(frame.sample_freq) +
                 " Hz, frame_length_ms " + std::to_string(frame.frame_length_ms));
  }
  OSTREL_TRY(check_size_limits(options));
  OSTREL_TRY(check_window_shift(frame));
  WindowFunction window(frame.window_type, frame.window_size());
  OSTREL_TRY_ASSIGN(MfccComputer computer, MfccComputer::create(options));
  return OnlineFeatureComputer(std::move(computer), std::move(window));
}

Status OnlineFeatureComputer::clean_up() {
  pending_.clear();
  return Ok();
}

Status OnlineFeatureComputer::process_frame(int64_t frame_index, std::span<float> row) {
  const FrameExtractionOptions& opts = computer_.frame_options();
  const size_t length = opts.window_size();
  const int64_t n = static_cast<int64_t>(pending_.size());
  // Re-zeroes the padding past the window before compute reads the whole padded buffer.
  std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(length), frame_.end(), 0.0f);
  const int64_t start = opts.first_sample_of_frame(frame_index);
  if (start >= 0 && start + static_cast<int64_t>(length) <= n) {
    std::copy_n(pending_.begin() + start, length, frame_.begin());
  } else {
    for (size_t i = 0; i < length; ++i) {
      int64_t s = start + static_cast<int64_t>(i);
      // Without snip_edges a frame may reach past either end: reflect.
      while (s < 0 || s >= n) s = s < 0 ? -s - 1 : 2 * n - 1 - s;
      frame_[i] = pending_[static_cast<size_t>(s)];
    }
  }
  std::span<float> x(frame_.data(), length);

  if (opts.dither != 0.0f) {
    for (float& v : x) v += opts.dither * static_cast<float>(standard_normal_draw());
  }
  if (opts.remove_dc_offset) {
    float sum = 0.0f;
    for (float v : x) sum += v;
    const float mean = sum / static_cast<float>(length);
    for (float& v : x) v -= mean;
  }
  std::optional<float> log_energy;
  const LogEnergyStrategy strategy = computer_.log_energy_strategy();
  // Raw energy is taken after dither and DC removal but before pre-emphasis and windowing.
  if (use_raw_energy(strategy)) log_energy = LogEnergy(x);
  const float c = opts.preemph_coeff;
  if (c != 0.0f) {
    // The range is checked only for a nonzero coefficient, and only once a frame is processed.
    if (!(c >= 0.0f && c <= 1.0f)) return Error("Preemphasize coeff should be between 0 and 1");
    // Runs backwards so each x[i-1] is still unmodified when used; x[0] becomes x[0]·(1-c).
    // Example: c=0.97 and x=[1,2] give [0.03, 1.03].
    for (size_t i = length - 1; i > 0; --i) x[i] -= c * x[i - 1];
    x[0] -= c * x[0];
  }
  window_.apply(x);
  // Nominal energy is taken from the windowed frame.
  if (strategy == LogEnergyStrategy::Nominal) log_energy = LogEnergy(x);
  computer_.compute(log_energy, frame_, row, *scratch_);
  return Ok();
}

Result<std::optional<MatrixF32>> OnlineFeatureComputer::accept_wave_form(uint32_t rate_hz,
                                                                          std::span<const float> samples) {
  if (rate_hz != sample_freq_) {
    return Error("Sampling frequency mismatch: " + std::to_string(rate_hz) + ", " + std::to_string(sample_freq_));
  }
  // Comes after the rate check, so an empty call with a wrong rate still fails; pending_ is left
  // untouched.
  if (samples.empty()) return std::optional<MatrixF32>();
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  const FrameExtractionOptions& opts = computer_.frame_options();
  const int64_t frames = opts.compute_number_of_frames(static_cast<int64_t>(pending_.size()), false);
  // Samples that fill no frame stay pending for the next call.
  if (frames == 0) return std::optional<MatrixF32>();

  MatrixF32 rows(static_cast<size_t>(frames), computer_.dimension());
  Status status;
  // Stops at the first failure; the partly filled matrix is then discarded.
  for (int64_t f = 0; f < frames && status.ok(); ++f) status = process_frame(f, rows.row(static_cast<size_t>(f)));

  // Drop what the completed frames consumed, also after a failure, so a
  // stream that keeps failing cannot grow the pending samples.
  const int64_t consumed = opts.first_sample_of_frame(frames);
  // A start at or below zero drops nothing; the min keeps the erase inside pending_.
  if (consumed >= 1) {
    const size_t drop = std::min(pending_.size(), static_cast<size_t>(consumed));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  if (!status.ok()) return std::move(status).error();
  return std::optional<MatrixF32>(std::move(rows));
}

}  // namespace ostrel::mfcc
