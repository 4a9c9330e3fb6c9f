// A personal model behind the HotwordModel interface: the shared templates
// and matching settings made by the enrolment. Immutable; usable from several
// threads at once. Every detector it builds re-reads "config.json" for its
// MFCC settings, while templates and matching settings stay those of the load.
#ifndef OSTREL_HOTWORD_PERSONAL_PERSONAL_MODEL_H
#define OSTREL_HOTWORD_PERSONAL_PERSONAL_MODEL_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/model/hotword_model.h"
#include "ostrel-hotword-lib/src/personal/personal_model_data.h"
#include "ostrel-hotword-lib/src/personal/personal_parameters.h"

namespace ostrel::personal {

class PersonalModel final : public HotwordModel {
 public:
  explicit PersonalModel(std::shared_ptr<const PersonalModelData> data) : data_(std::move(data)) {}

  std::string id() const override { return data_->hotword_key; }
  std::optional<std::string> version() const override { return std::nullopt; }
  ModelKind model_kind() const override { return ModelKind::kPersonal; }
  // FeaturesLayer (MFCC settings read again from config.json) then a
  // PersonalLayer over the shared data. The coefficient range is checked
  // again against the file's num_mfcc, which may have changed since the load.
  Result<std::unique_ptr<DetectorStage>> full_detector_stack() const override;
  // A detector thread on the site's MFCC bus (options from config.json, the
  // coefficient range checked as for full_detector_stack), threshold
  // 1 - sensitivity.
  Result<RunningDetector> start(const AudioClientSite& site, bool rising_edge_only, float sensitivity,
                                DetectionCallback callback) const override;
  // 1 - sensitivity; never fails, never clamps.
  Result<float> sensitivity_to_threshold(float sensitivity) const override;

  const std::shared_ptr<const PersonalModelData>& data() const { return data_; }

 private:
  std::shared_ptr<const PersonalModelData> data_;
};

// Checks the loaded coefficient range against the MFCC settings of the
// current "config.json" (its num_mfcc may have changed since the load).
Status CheckLiveCoefficientRange(const PersonalModelData& data, const RawPersonalModelParameters& parameters);

// Enrols the recordings (in the given order) and returns the model.
Result<std::unique_ptr<PersonalModel>> BuildPersonalModel(const std::filesystem::path& model_dir,
                                                          const RawPersonalModelParameters& parameters,
                                                          const std::vector<std::filesystem::path>& recordings);

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_PERSONAL_MODEL_H
