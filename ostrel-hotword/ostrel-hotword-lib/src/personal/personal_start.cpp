// The personal model's detector thread on an audio site.
#include "ostrel-hotword-lib/src/controller/detector_thread.h"
#include "ostrel-hotword-lib/src/personal/personal_layer.h"
#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"
#include "ostrel-hotword-lib/src/personal/personal_model.h"

namespace ostrel::personal {

Result<RunningDetector> PersonalModel::start(const AudioClientSite& site, bool rising_edge_only, float sensitivity,
                                             DetectionCallback callback) const {
  OSTREL_TRY_ASSIGN(const RawPersonalModelParameters parameters, ReadPersonalParameters(data_->path));
  OSTREL_TRY_ASSIGN(const mfcc::MfccOptions options, ToMfccOptions(parameters));
  // Checked before the thread exists: rows narrower than the range would
  // otherwise end it unseen on its first features.
  OSTREL_TRY(CheckLiveCoefficientRange(*data_, parameters));
  OSTREL_TRY_ASSIGN(Receiver<FeaturesBusMessage> bus, site.mfcc_input(options));
  return StartDetectorThread({
      .name = DetectorThreadName(id(), site.id()),
      .bus = std::move(bus),
      .chain = std::make_unique<PersonalLayer>(data_),
      .sensitivity = sensitivity,
      .threshold = 1.0f - sensitivity,
      .mapping = [](float s) -> Result<float> { return 1.0f - s; },
      .callback = std::move(callback),
      .rising_edge_only = rising_edge_only,
  });
}

}  // namespace ostrel::personal
