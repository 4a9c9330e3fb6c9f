// The universal model's detector thread on an audio site.
#include "ostrel-hotword-lib/src/controller/detector_thread.h"
#include "ostrel-hotword-lib/src/model/mfcc_conversion.h"
#include "ostrel-hotword-lib/src/universal/universal_model.h"

namespace ostrel::universal {

// Everything is built before the thread starts, so each failure returns before a thread exists:
// config.json parameters, the MFCC options asked of the site's bus, the network and
// post-processing chain from model.pb, and then the initial threshold.
Result<RunningDetector> Model::start(const AudioClientSite& site, bool rising_edge_only, float sensitivity,
                                     DetectionCallback callback) const {
  OSTREL_TRY_ASSIGN(const ModelParameters parameters, hotword_model_parameters());
  OSTREL_TRY_ASSIGN(const mfcc::MfccOptions options, to_mfcc_options(parameters));
  OSTREL_TRY_ASSIGN(Receiver<FeaturesBusMessage> bus, site.mfcc_input(options));
  std::string name = DetectorThreadName(id(), site.id());
  OSTREL_TRY_ASSIGN(std::unique_ptr<HalfDetectorStage> chain, half_detector_stage());
  // The starting threshold is computed here from thresholds_curve.json. The mapping below serves
  // later lookups on the thread.
  OSTREL_TRY_ASSIGN(const float threshold, sensitivity_to_threshold(sensitivity));
  return StartDetectorThread({
      .name = std::move(name),
      .bus = std::move(bus),
      .chain = std::move(chain),
      .sensitivity = sensitivity,
      .threshold = threshold,
      // The thread's own copy: the model may be replaced while it runs.
      .mapping = [model = *this](float s) { return model.sensitivity_to_threshold(s); },
      .callback = std::move(callback),
      .rising_edge_only = rising_edge_only,
  });
}

}  // namespace ostrel::universal
