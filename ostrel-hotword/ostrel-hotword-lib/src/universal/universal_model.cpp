#include "ostrel-hotword-lib/src/universal/universal_model.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"
#include "ostrel-hotword-lib/src/features/features_layer.h"
#include "ostrel-hotword-lib/src/files/regular_file.h"
#include "ostrel-hotword-lib/src/model/mfcc_conversion.h"
#include "ostrel-hotword-lib/src/universal/post_processing.h"
#include "ostrel-hotword-lib/src/universal/tf/tensorflow_layer.h"
#include "ostrel-hotword-lib/src/universal/tf/tf_graph_runner.h"
#include "ostrel-hotword-lib/src/universal/threshold.h"

namespace ostrel::universal {

namespace {

constexpr size_t kWindowFrames = 82;

// Opening "model.pb" before anything else is read from it, so that a missing
// graph is reported as such even when config.json is broken too.
Status CheckReadable(const std::filesystem::path& path) {
  OSTREL_TRY(OpenRegularFile(path));
  return Ok();
}

// The post-processing keeps w + 1 rows per window and scans them all for
// every row. Real models smooth over a few dozen rows and take maxima over
// about a second (100 rows of 10 ms); 10000 rows (100 s) lies far beyond,
// yet bounds a hostile file's cost per row and memory.
constexpr uint32_t kMaxPostProcessingWindow = 10000;

Status CheckWindow(const char* key, uint32_t rows) {
  if (rows <= kMaxPostProcessingWindow) return Ok();
  return Error(std::string(key) + " " + std::to_string(rows) + " exceeds the limit of " +
               std::to_string(kMaxPostProcessingWindow) + " rows");
}

}  // namespace

Result<ModelParameters> Model::hotword_model_parameters() const { return ReadModelParameters(dir_); }

Result<std::unique_ptr<HalfDetectorStage>> Model::half_detector_stage() const {
  const std::filesystem::path graph_file = tf_graph_filename();
  OSTREL_TRY(CheckReadable(graph_file));
  OSTREL_TRY_ASSIGN(ModelParameters parameters, hotword_model_parameters());
  OSTREL_TRY(CheckWindow("w_smooth", parameters.w_smooth));
  OSTREL_TRY(CheckWindow("w_max", parameters.w_max));
  tf::TensorFlowConfig config =
      tf::TensorFlowConfig::create(infos_.input_node(), infos_.output_node(), kWindowFrames);
  OSTREL_TRY_ASSIGN(std::string bytes, json::ReadWholeFile(graph_file, OSTREL_HOTWORD_MAX_GRAPH_FILE_BYTES));
  OSTREL_TRY_ASSIGN(tf::TfGraphRunner runner,
                    tf::build_graph_runner(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                           config.input_node_name, config.output_node_name));
  std::unique_ptr<Stage<FeaturesMessage, LogitMessage>> network =
      std::make_unique<tf::TensorFlowLayer>(std::make_unique<tf::TfGraphRunner>(std::move(runner)), std::move(config));
  std::unique_ptr<Stage<LogitMessage, OutputMessage>> post =
      std::make_unique<PostProcessingLayer>(parameters.w_smooth, parameters.w_max);
  return make_chain(std::move(network), std::move(post));
}

Result<std::unique_ptr<DetectorStage>> Model::full_detector_stack() const {
  OSTREL_TRY_ASSIGN(ModelParameters parameters, hotword_model_parameters());
  OSTREL_TRY_ASSIGN(mfcc::MfccOptions options, to_mfcc_options(parameters));
  OSTREL_TRY_ASSIGN(std::unique_ptr<FeaturesLayer> features, FeaturesLayer::create(options));
  OSTREL_TRY_ASSIGN(std::unique_ptr<HalfDetectorStage> half, half_detector_stage());
  std::unique_ptr<Stage<AudioMessage, FeaturesMessage>> first = std::move(features);
  return make_chain(std::move(first), std::move(half));
}

Result<float> Model::sensitivity_to_threshold(float s) const { return SensitivityToThreshold(dir_, s); }

}  // namespace ostrel::universal
