// Streaming MFCC front end: takes audio in pieces of any length, keeps what
// does not fill a frame yet, and returns one row of num_ceps coefficients per
// completed frame. The stream is cut at the same sample positions however it
// is divided into calls (with dither 0 the rows are bit-identical).
//
// Per frame: copy into a zero-padded buffer, dither, remove DC, raw energy,
// pre-emphasis, window, windowed energy, MfccComputer::compute.
//
// Used by one thread at a time (its detector's); dither draws come from that
// thread's random source (dither.h). Working buffers are sized at
// construction; each call allocates only its result matrix.
#ifndef OSTREL_MFCC_ONLINE_FEATURE_ONLINE_FEATURE_COMPUTER_H
#define OSTREL_MFCC_ONLINE_FEATURE_ONLINE_FEATURE_COMPUTER_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mfcc-lib/src/computer/mfcc_computer.h"
#include "mfcc-lib/src/maths/matrix.h"
#include "mfcc-lib/src/options/mfcc_options.h"
#include "mfcc-lib/src/window/window_function.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::mfcc {

class OnlineFeatureComputer {
 public:
  // Requires a window of at least one sample and a shift of at least one
  // sample, then builds the MfccComputer (its errors are returned unchanged).
  static Result<OnlineFeatureComputer> create(const MfccOptions& options);

  // rate_hz must equal the configured sample_freq ("Sampling frequency
  // mismatch: {given}, {configured}", also for an empty call). Returns nullopt
  // when no frame completed, else one row per completed frame in time order.
  // A pre-emphasis coefficient outside 0..1 fails with "Preemphasize coeff
  // should be between 0 and 1" once a frame completes; the samples those
  // frames covered are dropped all the same, so pending samples stay bounded.
  Result<std::optional<MatrixF32>> accept_wave_form(uint32_t rate_hz, std::span<const float> samples);

  // Forgets the pending samples; always succeeds.
  Status clean_up();

  size_t pending_samples() const { return pending_.size(); }
  uint32_t sample_freq() const { return sample_freq_; }
  uint32_t dimension() const { return computer_.dimension(); }
  const MfccComputer& computer() const { return computer_; }

  OnlineFeatureComputer(OnlineFeatureComputer&&) = default;
  OnlineFeatureComputer& operator=(OnlineFeatureComputer&&) = default;

 private:
  OnlineFeatureComputer(MfccComputer computer, WindowFunction window);
  // Prepares frame f of the pending samples into frame_ and computes its row.
  Status process_frame(int64_t frame_index, std::span<float> row);

  MfccComputer computer_;
  uint32_t sample_freq_;
  WindowFunction window_;
  std::vector<float> pending_;
  std::vector<float> frame_;  // padded_window_size
  std::unique_ptr<MfccComputer::Scratch> scratch_;
};

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_ONLINE_FEATURE_ONLINE_FEATURE_COMPUTER_H
