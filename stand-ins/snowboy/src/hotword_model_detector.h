#ifndef SNOWBOY_STANDIN_HOTWORD_MODEL_DETECTOR_H
#define SNOWBOY_STANDIN_HOTWORD_MODEL_DETECTOR_H
// One model of kind "hotword": a detector of the library's hotword engine,
// reached through its function interface (resolved from the library that
// loads us), turned into Snowboy's edge-triggered firing.
//
// Firing: a call fires when its largest confidence lies above the threshold
// while the model is armed; the firing disarms it. A call whose evaluations
// all lie at or below the threshold re-arms it (a call without evaluations
// changes nothing), so one spoken wake word fires once.

#include <memory>
#include <string>

#include <cantorix/ostrel_hotword.h>

#include "settings_text.h"

namespace snowboy_standin {

class HotwordModelDetector {
 public:
  // Loads the model and makes its detector; null with *error on failure.
  static std::unique_ptr<HotwordModelDetector> Load(const ModelSettings& settings, std::string* error);
  ~HotwordModelDetector();
  HotwordModelDetector(const HotwordModelDetector&) = delete;
  HotwordModelDetector& operator=(const HotwordModelDetector&) = delete;

  // Snowboy sensitivity 0..1, mapped linearly onto the model's engine range.
  bool SetSensitivity(double sensitivity, std::string* error);

  // False on an engine failure (the engine printed its error text).
  bool Run(const short* data, int n, bool* fired);

 private:
  HotwordModelDetector(const ModelSettings& settings, HotwordModelHandle* model, HotwordDetectorHandle* detector);

  ModelSettings settings_;
  HotwordModelHandle* model_;
  HotwordDetectorHandle* detector_;
  float threshold_ = 1.0f;
  bool armed_ = true;
};

}  // namespace snowboy_standin

#endif  // SNOWBOY_STANDIN_HOTWORD_MODEL_DETECTOR_H
