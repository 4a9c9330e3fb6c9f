/*
 * Derives sample counts and frame positions from the millisecond settings, and validates option
 * sizes. window_size and window_shift both come from ScaledMs, and every other derived size or
 * position builds on those two, so all of them follow from sample_freq and the two durations.
 */
#include "mfcc-lib/src/options/mfcc_options.h"

#include <algorithm>

#include "mfcc-lib/src/maths/maths.h"

namespace ostrel::mfcc {
namespace {

// Computed in 64 bits so the product cannot wrap, then clamped to UINT32_MAX; 16000 Hz and 25 ms
// give 16000*25/1000 = 400 samples.
uint32_t ScaledMs(uint32_t rate_hz, uint32_t ms) {
  const uint64_t samples = uint64_t{rate_hz} * ms / 1000;
  return static_cast<uint32_t>(std::min<uint64_t>(samples, UINT32_MAX));
}

}  // namespace

const char* WindowType::as_str() const {
  switch (kind) {
    case WindowKind::Hanning: return "hanning";
    case WindowKind::Hamming: return "hamming";
    case WindowKind::Povey: return "povey";
    case WindowKind::Rectangular: return "rectangular";
    case WindowKind::Blackman: return "blackman";
  }
  return "";
}

uint32_t FrameExtractionOptions::window_size() const { return ScaledMs(sample_freq, frame_length_ms); }

uint32_t FrameExtractionOptions::window_shift() const { return ScaledMs(sample_freq, frame_shift_ms); }

uint32_t FrameExtractionOptions::padded_window_size() const {
  const uint32_t size = window_size();
  // Zero has no power of two to round to, and above 2^31 none fits in 32 bits, so both come back
  // unchanged; the default 400 becomes 512.
  if (!round_to_power_of_two || size == 0 || size > (uint32_t{1} << 31)) return size;
  return PowerOfTwoOps::round_up(size);
}

float FrameExtractionOptions::fft_bins_width() const {
  return static_cast<float>(sample_freq) / static_cast<float>(padded_window_size());
}

float FrameExtractionOptions::nyquist_frequency() const { return static_cast<float>(sample_freq) * 0.5f; }

int64_t FrameExtractionOptions::first_sample_of_frame(int64_t frame) const {
  const int64_t shift = window_shift();
  if (snip_edges) return frame * shift;
  const int64_t length = window_size();
  // Frame f is centred on f*S + S/2: with S 160 and L 400, frame 0 starts at 80 - 200 = -120.
  return frame * shift + shift / 2 - length / 2;
}

int64_t FrameExtractionOptions::compute_number_of_frames(int64_t num_samples, bool flush) const {
  const int64_t shift = window_shift();
  const int64_t length = window_size();
  // Guards the divisions below.
  if (shift == 0) return 0;
  if (snip_edges) {
    if (num_samples < length) return 0;
    return (num_samples - length) / shift + 1;
  }
  // 16000 samples give (16000 + 80)/160 = 100; without flush, frame 99 ends at 16120, past the
  // input, so 99 remain.
  int64_t frames = (num_samples + shift / 2) / shift;
  if (!flush) {
    while (frames > 0 && first_sample_of_frame(frames - 1) + length > num_samples) --frames;
  }
  return frames;
}

Status check_size_limits(const MfccOptions& options) {
  const FrameExtractionOptions& f = options.frame_options;
  const uint32_t window = f.window_size();
  // Only the first failure is reported, and this limit bounds the unpadded window.
  if (window > kMaxWindowSize) {
    return Error("Frame length of " + std::to_string(window) + " samples exceeds the limit of " +
                 std::to_string(kMaxWindowSize));
  }
  if (options.mel_options.num_bins > kMaxNumBins) {
    return Error("Number of mel bins " + std::to_string(options.mel_options.num_bins) + " exceeds the limit of " +
                 std::to_string(kMaxNumBins));
  }
  if (options.num_ceps > kMaxNumCeps) {
    return Error("Number of cepstral coefficients " + std::to_string(options.num_ceps) +
                 " exceeds the limit of " + std::to_string(kMaxNumCeps));
  }
  return Ok();
}

Status check_window_shift(const FrameExtractionOptions& f) {
  // Truncation can give zero, as 100 Hz with 5 ms gives 500/1000 = 0.
  if (f.window_shift() == 0) {
    return Error("Frame shift must be at least one sample: sample_freq " + std::to_string(f.sample_freq) +
                 " Hz, frame_shift_ms " + std::to_string(f.frame_shift_ms));
  }
  return Ok();
}

}  // namespace ostrel::mfcc
