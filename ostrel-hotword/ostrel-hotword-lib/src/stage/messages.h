// Messages that travel through a detector's stages, and the controller's
// control word. Messages are immutable once made and travel as
// std::shared_ptr<const M> (atomic reference count): a stage that needs a
// message beyond its `process` call keeps a reference of its own, and any
// thread may read a message.
#ifndef OSTREL_HOTWORD_STAGE_MESSAGES_H
#define OSTREL_HOTWORD_STAGE_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mfcc-lib/src/maths/matrix.h"

namespace ostrel {

// Mono samples in the value range of 16-bit PCM (not scaled).
struct AudioMessage {
  std::vector<float> samples;
  size_t sample_rate = 0;  // Hz; the function interface always sets 16000
};

// One row per completed feature frame (time order), num_ceps columns.
struct FeaturesMessage {
  MatrixF32 features;
};

struct OutputMessage {
  // Number of `process` calls the emitting stage had completed before the
  // call that produced this message; all outputs of one call share it.
  uint64_t batch_id = 0;
  float confidence = 0.0f;
};

// Sent by the controller to an audio site and passed on to detector threads.
enum class Control : uint8_t { Start = 0, Stop = 1, Exit = 2 };

using SharedAudio = std::shared_ptr<const AudioMessage>;
using SharedFeatures = std::shared_ptr<const FeaturesMessage>;
using SharedOutput = std::shared_ptr<const OutputMessage>;

// Debug forms: the name followed by the fields in order, e.g.
// "OutputMessage { batch_id: 3, confidence: 0.5 }"; "Start", "Stop", "Exit".
std::string debug_string(const AudioMessage& m);
std::string debug_string(const FeaturesMessage& m);
std::string debug_string(const OutputMessage& m);
const char* debug_string(Control c);

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_STAGE_MESSAGES_H
