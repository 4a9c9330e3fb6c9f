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
#include "ostrel-hotword-lib/src/model/mfcc_keys.h"

namespace ostrel::personal {

// The positional (array) form orders the keys: kind, hotword_key, the MFCC
// keys, then shift .. band_radius as declared here.
struct RawPersonalModelParameters : MfccKeys {
  std::string kind;  // read, not compared: the loader chose the branch
  std::string hotword_key;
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
