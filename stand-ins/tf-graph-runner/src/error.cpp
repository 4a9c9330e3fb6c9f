/*
 * Builds a printable form of an error: the description in double quotes, with quotes and
 * backslashes escaped and newlines written as \n.
 */
#include "tf_graph_runner/error.h"

namespace tfgraph {

std::string Error::DebugString() const {
  std::string out = "GraphError(\"";
  for (char c : description_) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  out += "\")";
  return out;
}

}  // namespace tfgraph
