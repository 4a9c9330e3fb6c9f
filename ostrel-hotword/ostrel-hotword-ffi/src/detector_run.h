// The work of ostrel_hotword_detector_run, as an ordinary engine operation
// (internal: not exported from the shared object).
#ifndef OSTREL_HOTWORD_FFI_DETECTOR_RUN_H
#define OSTREL_HOTWORD_FFI_DETECTOR_RUN_H

#include <cstddef>
#include <cstdint>

#include "ostrel-hotword-ffi/src/handles.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::ffi {

// Converts the samples to floats without scaling (-1234 becomes -1234.0),
// runs them through the detector's chain as one 16000 Hz audio message and,
// on success, replaces the detector's confidences with one per output and
// points the out-locations at them. A confidence that is not a number fails
// the run (it could never pass a threshold). On failure nothing changes.
Status DetectorRun(HotwordDetectorHandle* detector, const std::int16_t* samples, std::size_t sample_count,
                   const float** out_confidences, std::size_t* out_count);

}  // namespace ostrel::ffi

#endif  // OSTREL_HOTWORD_FFI_DETECTOR_RUN_H
