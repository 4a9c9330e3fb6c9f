#include "ostrel-hotword-lib/src/model/mfcc_conversion.h"

#include <cmath>
#include <limits>
#include <string>

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {

uint32_t TruncateToU32(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967296.0f) return 4294967295u;
  return static_cast<uint32_t>(value);
}

namespace {

Result<mfcc::WindowKind> ParseWindowKind(const std::string& name) {
  if (name == "hanning") return mfcc::WindowKind::Hanning;
  if (name == "hamming") return mfcc::WindowKind::Hamming;
  if (name == "povey") return mfcc::WindowKind::Povey;
  if (name == "rectangular") return mfcc::WindowKind::Rectangular;
  return Error("Unknown window type " + DebugQuoted(std::string_view(name)) +
               ", expected \"hanning\", \"hamming\", \"povey\" or \"rectangular\"");
}

// A count from the configuration: negative values are refused rather than
// read as huge unsigned counts.
Result<uint32_t> Count(int32_t value, const char* key) {
  if (value < 0) return Error(std::string(key) + " must not be negative, got " + std::to_string(value));
  return static_cast<uint32_t>(value);
}

// Values no model uses, refused with the key and the value the file gives
// (after its narrowing to f32: 1e308 reads as inf). A value beyond the f32
// range would make every feature, and so every confidence, not a number.
// The ranges lie far beyond real configurations (a dither of about 1, a
// lifter of 22): a dither beyond the 16-bit full scale buries any speech.
struct KeyRange {
  const char* key;
  float MfccKeys::*member;
  float min;
  float max;
};
constexpr float kAnyFinite = std::numeric_limits<float>::max();
constexpr KeyRange kKeyRanges[] = {
    {"sample_rate", &MfccKeys::sample_rate, -kAnyFinite, kAnyFinite},
    {"frame_length_ms", &MfccKeys::frame_length_ms, -kAnyFinite, kAnyFinite},
    {"frame_shift_ms", &MfccKeys::frame_shift_ms, -kAnyFinite, kAnyFinite},
    {"mel_low_freq", &MfccKeys::mel_low_freq, -kAnyFinite, kAnyFinite},
    {"cepstral_lifter", &MfccKeys::cepstral_lifter, 0.0f, 10000.0f},
    {"dither", &MfccKeys::dither, 0.0f, 32768.0f},
    {"energy_floor", &MfccKeys::energy_floor, -kAnyFinite, kAnyFinite},
    {"preemphasis_coefficient", &MfccKeys::preemphasis_coefficient, -kAnyFinite, kAnyFinite},
};

Status CheckKeyRanges(const MfccKeys& p) {
  for (const KeyRange& range : kKeyRanges) {
    const float value = p.*range.member;
    if (std::isfinite(value) && value >= range.min && value <= range.max) continue;
    const std::string named = std::string(range.key) + " " + DisplayF32(value);
    if (range.max == kAnyFinite) return Error(named + " must be a finite number");
    return Error(named + " must lie between " + DisplayF32(range.min) + " and " + DisplayF32(range.max));
  }
  return Ok();
}

// Frame length and shift are whole milliseconds: a value that truncates to
// 0 is refused with the value the file gives, not the truncated one.
Result<uint32_t> WholeMs(float value, const char* key) {
  const uint32_t ms = TruncateToU32(value);
  if (ms == 0) return Error(std::string(key) + " " + DisplayF32(value) + " must be at least 1 (whole milliseconds)");
  return ms;
}

// A frame longer, or shifted further, than the longest frame the MFCC
// computer takes (kMaxWindowSize samples, 4 s at 16 kHz) frames no speech: a
// shift that long leaves one frame per utterance. Refused with the key and
// the value the file gives, the limit in milliseconds at the file's rate.
Status WithinFrameLimit(uint32_t samples, float value, const char* key, uint32_t rate_hz) {
  if (samples <= mfcc::kMaxWindowSize) return Ok();
  const uint64_t limit_ms = uint64_t{mfcc::kMaxWindowSize} * 1000 / rate_hz;  // samples above 0 need a rate above 0
  return Error(std::string(key) + " " + DisplayF32(value) + " exceeds the limit of " + std::to_string(limit_ms) +
               " ms at sample_rate " + std::to_string(rate_hz));
}

// The cepstra are the DCT of the num_mel_bins log energies, which has only
// num_mel_bins independent coefficients: coefficient num_mel_bins is 0 in
// every frame (cos(pi (j + 1/2)) = 0), and each one above repeats a lower one
// with its sign turned. Equal counts keep the whole, invertible DCT. Fewer
// than 3 bins are the MFCC computer's own refusal, with its own message.
Status CepstraWithinMelBins(uint32_t num_ceps, uint32_t num_bins) {
  if (num_bins < 3 || num_ceps <= num_bins) return Ok();
  return Error("num_mfcc " + std::to_string(num_ceps) + " must not exceed num_mel_bins " + std::to_string(num_bins));
}

}  // namespace

Result<mfcc::MfccOptions> to_mfcc_options(const MfccKeys& p) {
  OSTREL_TRY(CheckKeyRanges(p));
  OSTREL_TRY_ASSIGN(uint32_t frame_length_ms, WholeMs(p.frame_length_ms, "frame_length_ms"));
  OSTREL_TRY_ASSIGN(uint32_t frame_shift_ms, WholeMs(p.frame_shift_ms, "frame_shift_ms"));
  OSTREL_TRY_ASSIGN(uint32_t num_ceps, Count(p.num_mfcc, "num_mfcc"));
  OSTREL_TRY_ASSIGN(uint32_t num_bins, Count(p.num_mel_bins, "num_mel_bins"));
  OSTREL_TRY(CepstraWithinMelBins(num_ceps, num_bins));
  OSTREL_TRY_ASSIGN(mfcc::WindowKind window, ParseWindowKind(p.window_type));
  const mfcc::MfccOptions defaults;
  const mfcc::FrameExtractionOptions frame = mfcc::FrameExtractionOptions()
                                                 .with_dither(p.dither)
                                                 .with_frame_length_ms(frame_length_ms)
                                                 .with_frame_shift_ms(frame_shift_ms)
                                                 .with_sample_freq(TruncateToU32(p.sample_rate))
                                                 .with_preemph_coeff(p.preemphasis_coefficient)
                                                 .with_window_kind(window);
  OSTREL_TRY(WithinFrameLimit(frame.window_size(), p.frame_length_ms, "frame_length_ms", frame.sample_freq));
  OSTREL_TRY(WithinFrameLimit(frame.window_shift(), p.frame_shift_ms, "frame_shift_ms", frame.sample_freq));
  const mfcc::MelBanksOptions mel = mfcc::MelBanksOptions().with_low_freq(p.mel_low_freq).with_num_bins(num_bins);
  mfcc::LogEnergyStrategy energy = mfcc::LogEnergyStrategy::NotNeeded;
  if (p.use_energy) energy = p.raw_energy ? mfcc::LogEnergyStrategy::Raw : mfcc::LogEnergyStrategy::Nominal;
  return defaults.with_num_ceps(num_ceps)
      .with_frame_options(frame)
      .with_mel_options(mel)
      .with_energy_floor(p.energy_floor)
      .with_cepstral_lifter(p.cepstral_lifter)
      .with_log_energy_strategy(energy);
}

}  // namespace ostrel
