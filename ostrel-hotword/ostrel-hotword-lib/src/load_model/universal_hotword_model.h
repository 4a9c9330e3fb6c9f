// The universal model behind the HotwordModel interface.
#ifndef OSTREL_HOTWORD_LOAD_MODEL_UNIVERSAL_HOTWORD_MODEL_H
#define OSTREL_HOTWORD_LOAD_MODEL_UNIVERSAL_HOTWORD_MODEL_H

#include <memory>
#include <optional>
#include <string>

#include "ostrel-hotword-lib/src/load_model/hotword_model.h"
#include "ostrel-hotword-lib/src/universal/universal_model.h"

namespace ostrel::load_model {

// Every call except model_kind is handed to the universal::Model held here. That model is moved in
// at construction and never replaced, so each call answers from the same loaded model.
class UniversalHotwordModel final : public HotwordModel {
 public:
  explicit UniversalHotwordModel(universal::Model model) : model_(std::move(model)) {}

  std::string id() const override { return model_.id(); }
  std::optional<std::string> version() const override { return model_.version(); }
  // The kind is fixed by this wrapper and is not asked of the wrapped model.
  ModelKind model_kind() const override { return ModelKind::kUniversal; }
  Result<std::unique_ptr<DetectorStage>> full_detector_stack() const override { return model_.full_detector_stack(); }
  Result<RunningDetector> start(const AudioClientSite& site, bool rising_edge_only, float sensitivity,
                                DetectionCallback callback) const override {
    // The callback is moved into the wrapped model's start, so this wrapper keeps no copy of it.
    return model_.start(site, rising_edge_only, sensitivity, std::move(callback));
  }
  Result<float> sensitivity_to_threshold(float sensitivity) const override {
    return model_.sensitivity_to_threshold(sensitivity);
  }

  // Reaches past the interface to the wrapped universal model. The reference stays valid only as
  // long as this wrapper lives.
  const universal::Model& model() const { return model_; }

 private:
  universal::Model model_;
};

}  // namespace ostrel::load_model

#endif  // OSTREL_HOTWORD_LOAD_MODEL_UNIVERSAL_HOTWORD_MODEL_H
