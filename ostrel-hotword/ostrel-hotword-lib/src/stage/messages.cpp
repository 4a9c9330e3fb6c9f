/*
 * Debug text for the stage messages and the control word, built from DisplayF32 and
 * std::to_string.
 */
#include "ostrel-hotword-lib/src/stage/messages.h"

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {
namespace {

std::string FloatList(std::span<const float> values) {
  std::string s = "[";
  // Items are joined by ", " with no trailing separator, so an empty span gives "[]".
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ", ";
    s += DisplayF32(values[i]);
  }
  return s + "]";
}

}  // namespace

std::string debug_string(const AudioMessage& m) {
  return "AudioMessage { samples: " + FloatList(m.samples) + ", sample_rate: " + std::to_string(m.sample_rate) + " }";
}

std::string debug_string(const FeaturesMessage& m) {
  std::string s = "FeaturesMessage { features: [";
  // Each row is its own bracketed list: a 2x2 matrix prints as "features: [[a, b], [c, d]]".
  for (size_t r = 0; r < m.features.rows(); ++r) {
    if (r > 0) s += ", ";
    s += FloatList(m.features.row(r));
  }
  return s + "] }";
}

std::string debug_string(const OutputMessage& m) {
  return "OutputMessage { batch_id: " + std::to_string(m.batch_id) + ", confidence: " + DisplayF32(m.confidence) +
         " }";
}

const char* debug_string(Control c) {
  switch (c) {
    case Control::Start: return "Start";
    case Control::Stop: return "Stop";
    case Control::Exit: return "Exit";
  }
  // Reached only for a value outside the three enumerators, such as a cast from 3.
  return "";
}

}  // namespace ostrel
