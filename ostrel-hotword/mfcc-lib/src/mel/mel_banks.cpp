/*
 * Builds triangular filters equally spaced in mel between the band edges, each stored as a first
 * FFT bin plus a run of weights, and applies them to a power spectrum as short dot products.
 * compute reads power[offset + t], so the spectrum must reach every filter's last bin.
 */
#include "mfcc-lib/src/mel/mel_banks.h"

#include <cassert>
#include <cmath>

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::mfcc {

float mel_scale(float freq_hz) { return 1127.0f * std::log(1.0f + freq_hz / 700.0f); }

Result<MelBanks> MelBanks::create(const MelBanksOptions& mel, const FrameExtractionOptions& frame) {
  const float nyquist = frame.nyquist_frequency();
  const float low = mel.low_freq;
  // A high_freq of 0 or below counts back from Nyquist: with Nyquist 8000, -400 gives 7600 and 0
  // gives 8000.
  const float high = mel.high_freq > 0.0f ? mel.high_freq : nyquist + mel.high_freq;
  if (low < 0.0f || low >= nyquist || high <= 0.0f || high > nyquist || high <= low) {
    return Error("Bad values in options: low-freq " + DisplayF32(low) + " and high-freq " + DisplayF32(high) +
                 " vs nyquist " + DisplayF32(nyquist));
  }
  const uint32_t num_fft_bins = frame.padded_window_size() / 2;
  const float bin_width_hz = frame.fft_bins_width();
  const float mel_low = mel_scale(low);
  const float mel_high = mel_scale(high);
  // num_bins + 1 equal mel steps: filter b rises from step b to its peak at b+1 and falls to b+2,
  // so neighbouring filters overlap by half.
  const float delta = (mel_high - mel_low) / static_cast<float>(mel.num_bins + 1);

  MelBanks banks;
  banks.bins.reserve(mel.num_bins);
  for (uint32_t b = 0; b < mel.num_bins; ++b) {
    const float left = mel_low + static_cast<float>(b) * delta;
    const float center = left + delta;
    const float right = center + delta;
    MelWeights filter;
    bool covered = false;
    // Only bins below padded/2 are scanned. The strict bounds leave out bins lying exactly on an
    // edge, where the weight would be zero. mel_scale rises with i, so the covered bins are
    // consecutive and offset is the first of them.
    for (uint32_t i = 0; i < num_fft_bins; ++i) {
      const float m = mel_scale(bin_width_hz * static_cast<float>(i));
      if (!(left < m && m < right)) continue;
      if (!covered) {
        filter.offset = i;
        covered = true;
      }
      filter.weights.push_back(m <= center ? (m - left) / (center - left) : (right - m) / (right - center));
    }
    // A filter narrower than the bin spacing can fall between bins and catch none.
    if (!covered) return Error("Number of Mel bins may have been set too large");
    banks.bins.push_back(std::move(filter));
  }
  return banks;
}

void MelBanks::compute(std::span<const float> power, std::span<float> energies) const {
  assert(energies.size() == bins.size());
  for (size_t b = 0; b < bins.size(); ++b) {
    const MelWeights& f = bins[b];
    float sum = 0.0f;
    for (size_t t = 0; t < f.weights.size(); ++t) sum += power[f.offset + t] * f.weights[t];
    energies[b] = sum;
  }
}

}  // namespace ostrel::mfcc
