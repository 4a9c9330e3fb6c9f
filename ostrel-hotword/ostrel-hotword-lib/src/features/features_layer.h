// First stage of every detector: audio in, MFCC rows out, through the online
// feature extractor. At most one FeaturesMessage per call (none when no frame
// completed); samples that do not fill a frame stay pending for the next call.
#ifndef OSTREL_HOTWORD_FEATURES_FEATURES_LAYER_H
#define OSTREL_HOTWORD_FEATURES_FEATURES_LAYER_H

#include <memory>

#include "mfcc-lib/src/online_feature/online_feature_computer.h"
#include "ostrel-hotword-lib/src/stage/stage.h"

namespace ostrel {

class FeaturesLayer final : public Stage<AudioMessage, FeaturesMessage> {
 public:
  // Builds the OnlineFeatureComputer; its errors are returned unchanged.
  static Result<std::unique_ptr<FeaturesLayer>> create(const mfcc::MfccOptions& options);

  // Drops the pending samples; always succeeds.
  Status clear() override;

  // Errors: the extractor's ("Sampling frequency mismatch: {given}, {configured}",
  // the pre-emphasis error); nothing is produced then.
  Result<std::vector<SharedFeatures>> process(const SharedAudio& message) override;

  const mfcc::OnlineFeatureComputer& computer() const { return computer_; }

 private:
  explicit FeaturesLayer(mfcc::OnlineFeatureComputer computer) : computer_(std::move(computer)) {}
  mfcc::OnlineFeatureComputer computer_;
};

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_FEATURES_FEATURES_LAYER_H
