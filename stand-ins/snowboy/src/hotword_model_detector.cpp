/*
 * Wraps one loaded hotword model and the engine detector made from it. Load acquires both handles,
 * SetSensitivity turns a 0..1 value into the engine's threshold, and Run compares each call's
 * largest confidence with that threshold. The destructor releases the detector before the model it
 * was created from.
 */
#include "hotword_model_detector.h"

#include <algorithm>

namespace snowboy_standin {

std::unique_ptr<HotwordModelDetector> HotwordModelDetector::Load(const ModelSettings& settings, std::string* error) {
  HotwordModelHandle* model = nullptr;
  if (ostrel_hotword_load_model(settings.model_dir.c_str(), &model) != OSTREL_RESULT_OK) {
    *error = "hotword model \"" + settings.model_dir + "\" does not load";
    return nullptr;
  }
  HotwordDetectorHandle* detector = nullptr;
  if (ostrel_hotword_create_detector(model, &detector) != OSTREL_RESULT_OK) {
    // The model is already loaded at this point, so it is released here; otherwise its handle
    // would leak.
    ostrel_hotword_destroy_model(model);
    *error = "no detector from hotword model \"" + settings.model_dir + "\"";
    return nullptr;
  }
  return std::unique_ptr<HotwordModelDetector>(new HotwordModelDetector(settings, model, detector));
}

HotwordModelDetector::HotwordModelDetector(const ModelSettings& settings, HotwordModelHandle* model,
                                           HotwordDetectorHandle* detector)
    : settings_(settings), model_(model), detector_(detector) {}

HotwordModelDetector::~HotwordModelDetector() {
  ostrel_hotword_destroy_detector(detector_);
  ostrel_hotword_destroy_model(model_);
}

bool HotwordModelDetector::SetSensitivity(double sensitivity, std::string* error) {
  // E.g. an engine range of 0.2..0.8 and sensitivity 0.5 give 0.2 + 0.5 * 0.6 = 0.5.
  const double engine = settings_.engine_sensitivity_at_0 +
                        sensitivity * (settings_.engine_sensitivity_at_1 - settings_.engine_sensitivity_at_0);
  float threshold = 0.0f;
  if (ostrel_hotword_sensitivity_to_threshold(model_, &threshold, static_cast<float>(engine)) != OSTREL_RESULT_OK) {
    *error = "hotword model \"" + settings_.model_dir + "\" gives no threshold";
    return false;
  }
  // When the engine refuses, threshold_ keeps its previous value, which starts at 1.0.
  threshold_ = threshold;
  return true;
}

bool HotwordModelDetector::Run(const short* data, int n, bool* fired) {
  *fired = false;
  const float* confidences = nullptr;
  std::size_t count = 0;
  if (ostrel_hotword_detector_run(detector_, data, static_cast<std::size_t>(n), &confidences, &count) !=
      OSTREL_RESULT_OK) {
    return false;
  }
  // With no evaluation in this call, armed_ and the result stay as they were.
  if (count == 0) return true;
  const float largest = *std::max_element(confidences, confidences + count);
  if (largest > threshold_) {
    *fired = armed_;
    armed_ = false;
  } else {
    armed_ = true;
  }
  return true;
}

}  // namespace snowboy_standin
