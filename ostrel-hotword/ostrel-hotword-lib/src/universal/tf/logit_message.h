// The message between the TensorFlow layer and the post-processing layer:
// the network's raw scores, one row per output frame, one column per class,
// exactly as the graph produced them. Immutable once made.
#ifndef OSTREL_HOTWORD_UNIVERSAL_TF_LOGIT_MESSAGE_H
#define OSTREL_HOTWORD_UNIVERSAL_TF_LOGIT_MESSAGE_H

#include <memory>
#include <string>

#include "mfcc-lib/src/maths/matrix.h"

namespace ostrel {

struct LogitMessage {
  MatrixF32 logits;
};

using SharedLogits = std::shared_ptr<const LogitMessage>;

// "LogitMessage { logits: [[0, 1.5], [2, -1]] }".
std::string debug_string(const LogitMessage& m);

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_UNIVERSAL_TF_LOGIT_MESSAGE_H
