// The universal (neural) hotword model: a model directory with
// "config.json", "model.pb" (a TensorFlow graph) and "thresholds_curve.json".
//
// The loader returns it behind the HotwordModel interface; the function
// interface and the controller use it through that interface:
//
//   OSTREL_TRY_ASSIGN(ModelInfos infos, ReadModelInfos(dir));   // at load
//   const universal::Model model(dir, std::move(infos));
//   OSTREL_TRY_ASSIGN(std::unique_ptr<DetectorStage> detector,
//                     model.full_detector_stack());              // per detector
//   OSTREL_TRY_ASSIGN(float threshold, model.sensitivity_to_threshold(0.5f));
//
// The model keeps only its directory and ModelInfos: nothing is cached, so
// every detector creation reads "config.json" twice and "model.pb" once, and
// every threshold mapping reads "thresholds_curve.json" once; a file changed
// on disk affects what is built or mapped after the change.
//
// Threads: a Model is immutable and may be used from several threads at
// once. Each detector stack it builds is owned by the caller and used by one
// thread at a time.
#ifndef OSTREL_HOTWORD_UNIVERSAL_UNIVERSAL_MODEL_H
#define OSTREL_HOTWORD_UNIVERSAL_UNIVERSAL_MODEL_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/features/audio_client_site.h"
#include "ostrel-hotword-lib/src/model/hotword_model.h"
#include "ostrel-hotword-lib/src/stage/stage.h"
#include "ostrel-hotword-lib/src/universal/model_infos.h"
#include "ostrel-hotword-lib/src/universal/model_parameters.h"
#include "ostrel-hotword-lib/src/universal/tf/logit_message.h"

namespace ostrel::universal {

// The TensorFlow layer and the post-processing layer, chained.
using HalfDetectorStage = Stage<FeaturesMessage, OutputMessage>;

class Model final : public HotwordModel {
 public:
  Model(std::filesystem::path model_dir, ModelInfos infos) : dir_(std::move(model_dir)), infos_(std::move(infos)) {}

  // `hotword_key`, else `hotword_id`, else "default".
  std::string id() const override { return infos_.hotword_key().value_or("default"); }
  // `model_id`, else `uuid`, else nothing.
  std::optional<std::string> version() const override { return infos_.model_id(); }
  ModelKind model_kind() const override { return ModelKind::kUniversal; }

  // A new detector: FeaturesLayer, then TensorFlowLayer and
  // PostProcessingLayer. In order, the first failure returned: reading
  // "config.json" (ConfigLoad context), converting the MFCC keys (an unknown
  // window type fails before "model.pb" is opened), building the feature
  // extractor, then half_detector_stage.
  Result<std::unique_ptr<DetectorStage>> full_detector_stack() const override;

  // A detector thread on the site's MFCC bus: reads "config.json" (the MFCC
  // options asked of the site), "model.pb" and "thresholds_curve.json" again;
  // the thread keeps a copy of this model for later threshold lookups.
  Result<RunningDetector> start(const AudioClientSite& site, bool rising_edge_only, float sensitivity,
                                DetectionCallback callback) const override;

  // Reads "thresholds_curve.json" afresh and maps s on the curve.
  Result<float> sensitivity_to_threshold(float s) const override;

  // <dir>/model.pb
  std::filesystem::path tf_graph_filename() const { return dir_ / "model.pb"; }
  // Reads "config.json" afresh.
  Result<ModelParameters> hotword_model_parameters() const;
  // TensorFlowLayer (window 82, receptive field 41) over a graph runner built
  // from "model.pb", then PostProcessingLayer(w_smooth, w_max). A missing or
  // unreadable "model.pb" is the bare OS error (its message names no path);
  // graph errors carry the graph runner's prefix.
  Result<std::unique_ptr<HalfDetectorStage>> half_detector_stage() const;

  const std::filesystem::path& directory() const { return dir_; }
  const ModelInfos& infos() const { return infos_; }

 private:
  std::filesystem::path dir_;
  ModelInfos infos_;
};

}  // namespace ostrel::universal

#endif  // OSTREL_HOTWORD_UNIVERSAL_UNIVERSAL_MODEL_H
