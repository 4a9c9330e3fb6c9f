// Feature-extraction and post-processing settings of a universal model, read
// afresh from "config.json" every time a detector stack is built.
#ifndef OSTREL_HOTWORD_UNIVERSAL_MODEL_PARAMETERS_H
#define OSTREL_HOTWORD_UNIVERSAL_MODEL_PARAMETERS_H

#include <cstdint>
#include <filesystem>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/model/mfcc_keys.h"

namespace ostrel::universal {

// All 15 keys required: the MFCC keys, then w_smooth and w_max (the order
// of the positional (array) form).
struct ModelParameters : MfccKeys {
  uint32_t w_smooth = 0;      // smoothing window: w_smooth + 1 rows
  uint32_t w_max = 0;         // confidence window: w_max + 1 rows
};

// Reads "config.json" of the model directory; failures carry the context
// " unable to read file \"<dir>/config.json\"" over the OS or JSON error
// ("missing field `w_max`", "duplicate field `dither`", ...).
Result<ModelParameters> ReadModelParameters(const std::filesystem::path& model_dir);

}  // namespace ostrel::universal

#endif  // OSTREL_HOTWORD_UNIVERSAL_MODEL_PARAMETERS_H
