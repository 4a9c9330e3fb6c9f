// One detector thread: reads its site's MFCC bus, runs a detector chain from
// features to confidences over every feature message, and calls the
// detection callback for each confidence above its threshold. Both model
// kinds start their threads here (their `start` builds the chain and the
// threshold mapping).
//
//   OSTREL_TRY_ASSIGN(RunningDetector d,
//       StartDetectorThread({name, std::move(bus), std::move(chain), sensitivity,
//                            threshold, mapping, callback, rising_edge_only}));
//   (void)d.sensitivity_sender.send(0.7f);   // re-tune; taken after the next bus item
//   d.end->wait();                           // after Exit or the bus closing
//
// The thread owns its chain, receivers, mapping and callback (the mapping
// holds its own copy of what it needs from the model, so the model may be
// replaced or released while the thread runs). The thread is detached: it
// runs until its bus closes, `Control::Exit` arrives, a run fails or the
// callback throws (logged at Error, as a failed run), whether
// or not anybody still holds its RunningDetector, and signals its end
// through `DetectorEnd` after it released everything it owned.
#ifndef OSTREL_HOTWORD_CONTROLLER_DETECTOR_THREAD_H
#define OSTREL_HOTWORD_CONTROLLER_DETECTOR_THREAD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel-hotword-lib/src/channel/channel.h"
#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/features/audio_client_site.h"
#include "ostrel-hotword-lib/src/model/running_detector.h"
#include "ostrel-hotword-lib/src/stage/stage.h"

namespace ostrel {

// The threshold for a new sensitivity; its failure keeps the old threshold.
using ThresholdMapping = std::function<Result<float>(float)>;

// Everything a detector thread is started with; the thread takes it all.
struct DetectorThreadSetup {
  std::string name;
  Receiver<FeaturesBusMessage> bus;
  std::unique_ptr<Stage<FeaturesMessage, OutputMessage>> chain;
  float sensitivity = 0.0f;
  float threshold = 0.0f;
  ThresholdMapping mapping;
  DetectionCallback callback;
  bool rising_edge_only = false;
};

// Makes the sensitivity channel and starts the thread. When the operating
// system cannot make a thread, fails with its error and releases everything
// in `setup` (the callback too) on the calling thread.
Result<RunningDetector> StartDetectorThread(DetectorThreadSetup setup);

// "Detector for {model id} on {site id}".
std::string DetectorThreadName(std::string_view model_id, std::string_view site_id);

// The name as the operating system keeps it: everything before the first NUL,
// at most 15 bytes, never ending inside a UTF-8 sequence.
std::string OsThreadName(std::string_view name);

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_CONTROLLER_DETECTOR_THREAD_H
