// What the interface's opaque handles hold.
#ifndef OSTREL_HOTWORD_FFI_HANDLES_H
#define OSTREL_HOTWORD_FFI_HANDLES_H

#include <memory>
#include <vector>

#include <cantorix/ostrel_hotword.h>

#include "ostrel-hotword-lib/src/model/hotword_model.h"
#include "ostrel-hotword-lib/src/stage/stage.h"

// One loaded model, immutable after loading; detectors made from it keep
// their own references to what they need.
struct HotwordModelHandle {
  std::unique_ptr<ostrel::HotwordModel> model;
};

// One detector: its stage chain (the feature and window state of one audio
// stream) and the confidences of its last successful run, handed out to the
// caller until the next successful run.
struct HotwordDetectorHandle {
  std::unique_ptr<ostrel::DetectorStage> chain;
  std::vector<float> confidences;
};

#endif  // OSTREL_HOTWORD_FFI_HANDLES_H
