// From the MFCC keys of a model's configuration (universal or personal) to
// the options of the MFCC front end.
#ifndef OSTREL_HOTWORD_MODEL_MFCC_CONVERSION_H
#define OSTREL_HOTWORD_MODEL_MFCC_CONVERSION_H

#include <cstdint>

#include "mfcc-lib/src/options/mfcc_options.h"
#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/model/mfcc_keys.h"

namespace ostrel {

// Starts from the defaults and sets: num_ceps; dither, frame length and
// shift and sample rate (the last three truncated to unsigned integers:
// negative or NaN gives 0, beyond 4294967295 gives 4294967295), pre-emphasis,
// the window kind ("hanning", "hamming", "povey", "rectangular", exact and
// case-sensitive); mel low frequency and bin count; energy floor, cepstral
// lifter; the log-energy strategy (NotNeeded without use_energy, else Raw
// with raw_energy, else Nominal). An unknown window name or a negative
// num_mfcc or num_mel_bins is an error, and so are values no model uses,
// named with the key and the file's value: a number beyond the f32 range,
// dither outside 0..32768, cepstral_lifter outside 0..10000, a frame length
// or shift that truncates to 0 ms or spans more samples than the MFCC
// computer's longest frame, num_mfcc above num_mel_bins.
Result<mfcc::MfccOptions> to_mfcc_options(const MfccKeys& parameters);

// Truncation toward zero into 0..4294967295 (NaN gives 0).
uint32_t TruncateToU32(float value);

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_MODEL_MFCC_CONVERSION_H
