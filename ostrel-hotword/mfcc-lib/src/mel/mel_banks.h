// Triangular mel filter bank over the power spectrum.
#ifndef OSTREL_MFCC_MEL_MEL_BANKS_H
#define OSTREL_MFCC_MEL_MEL_BANKS_H

#include <cstdint>
#include <span>
#include <vector>

#include "mfcc-lib/src/options/mfcc_options.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::mfcc {

// mel(f) = 1127 * ln(1 + f/700), in f32.
float mel_scale(float freq_hz);

struct MelWeights {
  uint32_t offset = 0;         // first FFT bin the filter covers
  std::vector<float> weights;  // one per covered (consecutive) bin
};

struct MelBanks {
  std::vector<MelWeights> bins;  // rising frequency

  // Builds the bank for the options; refuses bad band edges ("Bad values in
  // options: low-freq {} and high-freq {} vs nyquist {}") and filters that
  // cover no FFT bin ("Number of Mel bins may have been set too large").
  static Result<MelBanks> create(const MelBanksOptions& mel, const FrameExtractionOptions& frame);

  // energies[b] = sum over t of power[offset_b + t] * weights_b[t], in order.
  void compute(std::span<const float> power, std::span<float> energies) const;
};

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_MEL_MEL_BANKS_H
