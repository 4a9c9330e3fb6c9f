#include "chain_nodes/ostrel_detection.h"

#include <charconv>
#include <sstream>

#include "chain_nodes/keyword_sensitivity.h"

namespace cantorix {

bool ConfidenceAboveThreshold(const float* confidences, std::size_t count, float threshold) {
  if (count == 0) return false;
  float largest = 0.0f;
  for (std::size_t k = 0; k < count; ++k) {
    if (confidences[k] > largest) largest = confidences[k];
  }
  return largest > threshold;
}

OstrelDetection::OstrelDetection(const char* class_name) : class_name_(class_name), logger_(MainLogger()) {}

OstrelDetection::~OstrelDetection() { Release(); }

bool OstrelDetection::_Fail(const std::string& what) {
  CANTORIX_LOG_ERROR(logger_, class_name_ << " " << what);
  Release();
  return false;
}

bool OstrelDetection::Load(const std::string& model_dir, float sensitivity) {
  Release();  // a start that follows a start without a stop reloads
  if (!SensitivityInRange(sensitivity)) {
    // The shortest text that reads back as the same float: 1.0000001 is
    // not shown as 1.
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, sensitivity);
    return _Fail("cannot set sensitivity " + std::string(text, written.ptr) + ": it must be a number from 0 to 1.");
  }
  last_result_ = ostrel_hotword_load_model(model_dir.c_str(), &model_);
  if (last_result_ == OSTREL_RESULT_KO) {
    model_ = nullptr;
    return _Fail("cannot load model.");
  }
  last_result_ = ostrel_hotword_sensitivity_to_threshold(model_, &threshold_, sensitivity);
  // The engine maps a personal model's sensitivity s to 1 - s unclamped: a
  // negative threshold would take every evaluation (silence included) as a
  // detection, and NaN would never detect.
  if (last_result_ == OSTREL_RESULT_KO || !(threshold_ >= 0.0f)) return _Fail("cannot set sensitivity.");
  {
    std::ostringstream line;  // at most six significant digits
    line << "Ostrel Hotword threshold: " << threshold_;
    CANTORIX_LOG_INFO(logger_, line.str());
  }
  for (int k = 0; k < 2; ++k) {
    last_result_ = ostrel_hotword_create_detector(model_, &detectors_[k]);
    if (last_result_ == OSTREL_RESULT_KO) {
      detectors_[k] = nullptr;
      return _Fail("cannot create detector: " + std::to_string(k) + ".");
    }
  }
  CANTORIX_LOG_INFO(logger_, "Finish init Ostrel Hotword.");
  return true;
}

void OstrelDetection::Release() {
  for (HotwordDetectorHandle*& detector : detectors_) {
    if (detector != nullptr) last_result_ = ostrel_hotword_destroy_detector(detector);
    detector = nullptr;
  }
  if (model_ != nullptr) last_result_ = ostrel_hotword_destroy_model(model_);
  model_ = nullptr;
  history_stale_ = false;
}

OstrelDetection::Outcome OstrelDetection::Run(const short* samples, int count) {
  if (history_stale_ && detectors_[0] != nullptr) {
    // The engine has no reset: a new detector from the loaded model.
    ostrel_hotword_destroy_detector(detectors_[0]);
    detectors_[0] = nullptr;
    if (ostrel_hotword_create_detector(model_, &detectors_[0]) == OSTREL_RESULT_KO) detectors_[0] = nullptr;
  }
  history_stale_ = false;
  const float* confidences = nullptr;
  std::size_t confidence_count = 0;
  last_result_ = detectors_[0] == nullptr
                     ? OSTREL_RESULT_KO
                     : ostrel_hotword_detector_run(detectors_[0], samples, static_cast<std::size_t>(count),
                                                   &confidences, &confidence_count);
  if (last_result_ == OSTREL_RESULT_KO) {
    CANTORIX_LOG_ERROR(logger_, class_name_ << ": error occured when detecting hotword.");
    return Outcome::kError;
  }
  return ConfidenceAboveThreshold(confidences, confidence_count, threshold_) ? Outcome::kFired : Outcome::kNothing;
}

}  // namespace cantorix
