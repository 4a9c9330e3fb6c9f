// The personal model's configuration: the 21 keys of a personal model
// directory's "config.json" (the MFCC settings, as for the universal model,
// plus the matching settings), read afresh at load and at every detector
// creation.
#ifndef OSTREL_HOTWORD_PERSONAL_PERSONAL_PARAMETERS_H
#define OSTREL_HOTWORD_PERSONAL_PERSONAL_PARAMETERS_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::personal {

// Field order is the order of the positional (array) form.
struct RawPersonalModelParameters {
  std::string kind;  // read, not compared: the loader chose the branch
  std::string hotword_key;
  float sample_rate = 0;        // Hz, truncated for the MFCC options
  float frame_length_ms = 0;    // truncated to whole ms
  float frame_shift_ms = 0;     // truncated to whole ms
  std::int32_t num_mfcc = 0;
  std::int32_t num_mel_bins = 0;
  float mel_low_freq = 0;       // Hz
  float cepstral_lifter = 0;    // 0 = none
  float dither = 0;             // 0 = none
  std::string window_type;      // "hanning", "hamming", "povey", "rectangular"
  bool use_energy = false;
  float energy_floor = 0;
  bool raw_energy = false;
  float preemphasis_coefficient = 0;
  std::uint32_t shift = 0;        // feature rows dropped after each evaluation
  std::uint32_t window_size = 0;  // read, unused
  float dtw_ref = 0;              // DTW distance that maps to probability 0.5
  std::uint32_t from_mfcc = 0;    // first compared coefficient
  std::uint32_t to_mfcc = 0;      // end of the compared coefficients (exclusive)
  std::uint32_t band_radius = 0;  // half-width of the DTW band, in rows
};

// Reads "config.json" of the model directory. Failures carry the context
// " unable to read file \"<dir>/config.json\"" over the OS or JSON error.
Result<RawPersonalModelParameters> ReadPersonalParameters(const std::filesystem::path& model_dir);

// "RawPersonalModelParameters { kind: \"personal\", ... }".
std::string DebugString(const RawPersonalModelParameters& p);

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_PERSONAL_PARAMETERS_H
