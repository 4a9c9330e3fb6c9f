/*
 * Feeds one batch of 16-bit samples through the detector's chain and exposes the resulting
 * confidences through storage kept on the handle. The returned pointer points into that storage,
 * which a later successful run replaces.
 */
#include "ostrel-hotword-ffi/src/detector_run.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::ffi {

Status DetectorRun(HotwordDetectorHandle* detector, const std::int16_t* samples, std::size_t sample_count,
                   const float** out_confidences, std::size_t* out_count) {
  if (detector == nullptr) return Error("Unexpected null detector");
  if (samples == nullptr && sample_count != 0) return Error("Unexpected null samples");
  std::vector<float> converted(samples, samples + sample_count);
  auto message = std::make_shared<const AudioMessage>(AudioMessage{std::move(converted), 16000});
  OSTREL_TRY_ASSIGN(const std::vector<std::shared_ptr<const OutputMessage>> outputs,
                    detector->chain->process(message));
  std::vector<float> confidences;
  confidences.reserve(outputs.size());
  for (const auto& output : outputs) {
    // A comparison with NaN is always false: such a detector could never
    // fire, and its caller must learn that rather than see silence.
    if (std::isnan(output->confidence)) {
      // The index is the number of outputs accepted so far, so a NaN in the third output reports
      // confidence 2.
      return Error("The detector's confidence " + std::to_string(confidences.size()) +
                   " of this run is not a number: the model's graph or settings cannot give a confidence");
    }
    confidences.push_back(output->confidence);
  }
  // Stored only after every output has passed, so a failed run leaves the previous confidences and
  // out-locations untouched.
  detector->confidences = std::move(confidences);
  *out_confidences = detector->confidences.data();
  *out_count = detector->confidences.size();
  return Ok();
}

}  // namespace ostrel::ffi
