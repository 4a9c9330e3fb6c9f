// Reading a node's attributes with TensorFlow's defaults for the ones a
// graph may omit, and with clear errors for the ones of the wrong kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tf_graph_runner/error.h"
#include "tf_graph_runner/tensor.h"

namespace cantorix::tfgraph {
class NodeDef;
class TensorProto;
}

namespace tfgraph {

class NodeAttrs {
 public:
  explicit NodeAttrs(const cantorix::tfgraph::NodeDef& node) : node_(node) {}

  Result<int64_t> Int(const std::string& name, std::optional<int64_t> fallback) const;
  Result<std::vector<int64_t>> IntList(const std::string& name,
                                       std::optional<std::vector<int64_t>> fallback) const;
  Result<std::string> String(const std::string& name, std::optional<std::string> fallback) const;
  // A data-type attribute as its TensorFlow number.
  Result<int> Type(const std::string& name, std::optional<int> fallback) const;
  Result<const cantorix::tfgraph::TensorProto*> TensorValue(const std::string& name) const;

 private:
  Error Missing(const std::string& name) const;
  Error WrongKind(const std::string& name, const char* expected) const;
  const cantorix::tfgraph::NodeDef& node_;
};

// TensorFlow's numbers of the two element types we evaluate.
inline constexpr int kTfFloat = 1;
inline constexpr int kTfInt32 = 3;
std::optional<DType> DTypeFromTf(int tf_type);

}  // namespace tfgraph
