// The engine's interface of a loaded model, whatever its kind: the function
// interface keeps one per model handle, the loader returns one.
//
// Implementations: the universal model (a neural network with a threshold
// curve) and the personal model (templates matched by time warping). Both are
// immutable after loading, so any number of threads may call these
// operations at once; a detector chain they build belongs to its owner and is
// used by one thread at a time.
#ifndef OSTREL_HOTWORD_MODEL_HOTWORD_MODEL_H
#define OSTREL_HOTWORD_MODEL_HOTWORD_MODEL_H

#include <memory>
#include <optional>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/features/audio_client_site.h"
#include "ostrel-hotword-lib/src/model/running_detector.h"
#include "ostrel-hotword-lib/src/stage/stage.h"

namespace ostrel {

// What a model is made of; the values are the ones callers see.
enum class ModelKind : int {
  kUniversal = 0,  // a neural network with a threshold curve
  kPersonal = 1,   // enrolled templates matched by time warping
};

class HotwordModel {
 public:
  virtual ~HotwordModel() = default;

  // The model's id (the hotword key).
  virtual std::string id() const = 0;
  // The model's version, when it has one.
  virtual std::optional<std::string> version() const = 0;
  virtual ModelKind model_kind() const = 0;
  // A new detector chain from audio to confidences, with empty stream state.
  // Reads the model's files again; their errors come back here.
  virtual Result<std::unique_ptr<DetectorStage>> full_detector_stack() const = 0;
  // A detector thread on the site's MFCC bus (features computed with this
  // model's options), calling `callback` for every detection. Reads the
  // model's files again; on failure no thread runs. The callback is consumed
  // either way.
  virtual Result<RunningDetector> start(const AudioClientSite& site, bool rising_edge_only, float sensitivity,
                                        DetectionCallback callback) const = 0;
  // The detection threshold for a sensitivity: a confidence strictly above it
  // detects.
  virtual Result<float> sensitivity_to_threshold(float sensitivity) const = 0;
};

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_MODEL_HOTWORD_MODEL_H
