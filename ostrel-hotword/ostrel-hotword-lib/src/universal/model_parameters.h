// Feature-extraction and post-processing settings of a universal model, read
// afresh from "config.json" every time a detector stack is built.
#ifndef OSTREL_HOTWORD_UNIVERSAL_MODEL_PARAMETERS_H
#define OSTREL_HOTWORD_UNIVERSAL_MODEL_PARAMETERS_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::universal {

// All 15 keys required. Field order is the order of the positional (array)
// form.
struct ModelParameters {
  float sample_rate = 0;      // Hz; truncated to whole Hz for the MFCC options
  float frame_length_ms = 0;  // truncated to whole ms
  float frame_shift_ms = 0;   // truncated to whole ms
  int32_t num_mfcc = 0;       // cepstral coefficients per frame; negative is refused at conversion
  int32_t num_mel_bins = 0;   // negative is refused at conversion
  float mel_low_freq = 0;     // Hz
  float cepstral_lifter = 0;  // 0 = no liftering
  float dither = 0;           // amplitude; 0 = none
  std::string window_type;    // "hanning", "hamming", "povey" or "rectangular"
  bool use_energy = false;
  float energy_floor = 0;
  bool raw_energy = false;    // read only when use_energy
  float preemphasis_coefficient = 0;
  uint32_t w_smooth = 0;      // smoothing window: w_smooth + 1 rows
  uint32_t w_max = 0;         // confidence window: w_max + 1 rows
};

// Reads "config.json" of the model directory; failures carry the context
// " unable to read file \"<dir>/config.json\"" over the OS or JSON error
// ("missing field `w_max`", "duplicate field `dither`", ...).
Result<ModelParameters> ReadModelParameters(const std::filesystem::path& model_dir);

}  // namespace ostrel::universal

#endif  // OSTREL_HOTWORD_UNIVERSAL_MODEL_PARAMETERS_H
