/*
 * Feeds each message's rows in order to the PersonalMatcher and wraps every confidence it returns
 * in an OutputMessage stamped with this call's batch number; the counter advances once per call,
 * even when no output comes out.
 */
#include "ostrel-hotword-lib/src/personal/personal_layer.h"

#include <string>

namespace ostrel::personal {

PersonalLayer::PersonalLayer(std::shared_ptr<const PersonalModelData> data) : matcher_(std::move(data)) {}

Status PersonalLayer::clear() {
  matcher_.Clear();
  return Ok();
}

Result<std::vector<SharedOutput>> PersonalLayer::process(const SharedFeatures& message) {
  const MatrixF32& features = message->features;
  // Rows must reach to_mfcc because PushRow reads from_mfcc..to_mfcc-1; an empty range or an empty
  // message needs no width.
  const std::uint32_t needed = matcher_.data().to_mfcc > matcher_.data().from_mfcc ? matcher_.data().to_mfcc : 0;
  if (features.rows() > 0 && features.cols() < needed) {
    return Error("Feature rows of " + std::to_string(features.cols()) + " coefficients cannot hold to_mfcc " +
                 std::to_string(needed));
  }
  std::vector<SharedOutput> outputs;
  for (std::size_t r = 0; r < features.rows(); ++r) {
    const std::optional<float> confidence = matcher_.PushRow(features.row(r).data());
    if (confidence) {
      outputs.push_back(std::make_shared<const OutputMessage>(OutputMessage{batch_counter_, *confidence}));
    }
  }
  ++batch_counter_;  // wraps after 2^64 - 1
  return outputs;
}

}  // namespace ostrel::personal
