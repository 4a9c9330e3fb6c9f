/*
 * Formats a LogitMessage for debugging: each row of the logits matrix becomes a bracketed,
 * comma-separated list of DisplayF32 values inside one outer list.
 */
#include "ostrel-hotword-lib/src/universal/tf/logit_message.h"

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {

std::string debug_string(const LogitMessage& m) {
  std::string s = "LogitMessage { logits: [";
  for (size_t r = 0; r < m.logits.rows(); ++r) {
    s += r > 0 ? ", [" : "[";
    std::span<const float> row = m.logits.row(r);
    for (size_t c = 0; c < row.size(); ++c) s += (c > 0 ? ", " : "") + DisplayF32(row[c]);
    s += "]";
  }
  return s + "] }";
}

}  // namespace ostrel
