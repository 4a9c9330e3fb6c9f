#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"

#include <cmath>
#include <string>

namespace ostrel::personal {
namespace {

// Truncation toward zero that saturates: NaN and negative values give 0,
// values beyond the range give its top (a plain cast would be undefined).
std::uint32_t TruncateToU32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<mfcc::MfccOptions> ToMfccOptions(const RawPersonalModelParameters& p) {
  mfcc::WindowKind kind;
  if (p.window_type == "hanning") {
    kind = mfcc::WindowKind::Hanning;
  } else if (p.window_type == "hamming") {
    kind = mfcc::WindowKind::Hamming;
  } else if (p.window_type == "povey") {
    kind = mfcc::WindowKind::Povey;
  } else if (p.window_type == "rectangular") {
    kind = mfcc::WindowKind::Rectangular;
  } else {
    return Error("Unknown window type: " + p.window_type);
  }
  if (p.num_mfcc < 0) return Error("num_mfcc must not be negative, got " + std::to_string(p.num_mfcc));
  if (p.num_mel_bins < 0) {
    return Error("num_mel_bins must not be negative, got " + std::to_string(p.num_mel_bins));
  }
  const mfcc::FrameExtractionOptions frame = mfcc::FrameExtractionOptions()
                                                 .with_dither(p.dither)
                                                 .with_frame_length_ms(TruncateToU32(p.frame_length_ms))
                                                 .with_frame_shift_ms(TruncateToU32(p.frame_shift_ms))
                                                 .with_sample_freq(TruncateToU32(p.sample_rate))
                                                 .with_preemph_coeff(p.preemphasis_coefficient)
                                                 .with_window_kind(kind);
  const mfcc::MelBanksOptions mel = mfcc::MelBanksOptions()
                                        .with_low_freq(p.mel_low_freq)
                                        .with_num_bins(static_cast<std::uint32_t>(p.num_mel_bins));
  const mfcc::LogEnergyStrategy energy = !p.use_energy ? mfcc::LogEnergyStrategy::NotNeeded
                                         : p.raw_energy ? mfcc::LogEnergyStrategy::Raw
                                                        : mfcc::LogEnergyStrategy::Nominal;
  return mfcc::MfccOptions()
      .with_num_ceps(static_cast<std::uint32_t>(p.num_mfcc))
      .with_frame_options(frame)
      .with_mel_options(mel)
      .with_energy_floor(p.energy_floor)
      .with_cepstral_lifter(p.cepstral_lifter)
      .with_log_energy_strategy(energy);
}

}  // namespace ostrel::personal
