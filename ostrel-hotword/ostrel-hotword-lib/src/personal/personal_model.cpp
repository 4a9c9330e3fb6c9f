/*
 * Builds a personal model and its detector stacks. full_detector_stack reads the model directory's
 * config.json again, turns it into MFCC options and chains a FeaturesLayer into a PersonalLayer
 * that shares the loaded data. BuildPersonalModel wraps the data made by the enrolment in a
 * PersonalModel.
 */
#include "ostrel-hotword-lib/src/personal/personal_model.h"

#include "ostrel-hotword-lib/src/features/features_layer.h"
#include "ostrel-hotword-lib/src/personal/enrolment.h"
#include "ostrel-hotword-lib/src/personal/personal_layer.h"
#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"

namespace ostrel::personal {

Result<std::unique_ptr<DetectorStage>> PersonalModel::full_detector_stack() const {
  OSTREL_TRY_ASSIGN(const RawPersonalModelParameters parameters, ReadPersonalParameters(data_->path));
  OSTREL_TRY_ASSIGN(const mfcc::MfccOptions options, ToMfccOptions(parameters));
  // Steps fail in this order: reading the file, converting the options, creating the layer, then
  // the range check. The first error is returned before anything is chained.
  OSTREL_TRY_ASSIGN(std::unique_ptr<FeaturesLayer> features, FeaturesLayer::create(options));
  OSTREL_TRY(CheckLiveCoefficientRange(*data_, parameters));
  // Both stages are held as the exact Stage types that make_chain takes, because template
  // deduction does not look through a derived-to-base conversion. X, Y and Z are then
  // AudioMessage, FeaturesMessage and OutputMessage.
  std::unique_ptr<Stage<FeaturesMessage, OutputMessage>> layer = std::make_unique<PersonalLayer>(data_);
  std::unique_ptr<Stage<AudioMessage, FeaturesMessage>> first = std::move(features);
  return make_chain(std::move(first), std::move(layer));
}

Status CheckLiveCoefficientRange(const PersonalModelData& data, const RawPersonalModelParameters& parameters) {
  // The live rows have the file's num_mfcc columns: the load's range must
  // still fit in them.
  RawPersonalModelParameters range = parameters;
  // Only the range comes from the load; every other key, num_mfcc among them, comes from the file
  // just read.
  range.from_mfcc = data.from_mfcc;
  range.to_mfcc = data.to_mfcc;
  return CheckCoefficientRange(range);
}

// For example, sensitivity 0.7 gives threshold 0.3 and 1.5 gives -0.5, up to float rounding.
Result<float> PersonalModel::sensitivity_to_threshold(float sensitivity) const { return 1.0f - sensitivity; }

Result<std::unique_ptr<PersonalModel>> BuildPersonalModel(const std::filesystem::path& model_dir,
                                                          const RawPersonalModelParameters& parameters,
                                                          const std::vector<std::filesystem::path>& recordings) {
  OSTREL_TRY_ASSIGN(std::shared_ptr<const PersonalModelData> data,
                    BuildPersonalModelData(model_dir, parameters, recordings));
  return std::make_unique<PersonalModel>(std::move(data));
}

}  // namespace ostrel::personal
