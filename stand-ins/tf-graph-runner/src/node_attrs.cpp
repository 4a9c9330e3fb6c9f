/*
 * Reads typed attributes out of a NodeDef's attribute map for the kernels and the plan. Each
 * getter looks the name up once. An absent name yields the caller's fallback when one is given,
 * and otherwise a "missing" error. A value of another kind yields a "not <kind>" error. Both
 * errors carry the Where(node) prefix, so they name the op and the node. DTypeFromTf maps
 * TensorFlow type numbers onto the two element types the runner holds.
 */
#include "node_attrs.h"

#include "cantorix_tf_graph.pb.h"
#include "op.h"

namespace tfgraph {

using cantorix::tfgraph::AttrValue;

// Any number other than the two constants gives nullopt, which callers treat as an unsupported
// type.
std::optional<DType> DTypeFromTf(int tf_type) {
  if (tf_type == kTfFloat) return DType::kFloat;
  if (tf_type == kTfInt32) return DType::kInt32;
  return std::nullopt;
}

Error NodeAttrs::Missing(const std::string& name) const {
  return Error(Where(node_) + "attribute '" + name + "' is missing");
}

Error NodeAttrs::WrongKind(const std::string& name, const char* expected) const {
  return Error(Where(node_) + "attribute '" + name + "' is not " + expected);
}

Result<int64_t> NodeAttrs::Int(const std::string& name, std::optional<int64_t> fallback) const {
  auto it = node_.attr().find(name);
  if (it == node_.attr().end()) {
    // The fallback covers only an absent attribute; a present attribute of the wrong kind is still
    // an error.
    if (fallback) return *fallback;
    return Missing(name);
  }
  if (it->second.value_case() != AttrValue::kI) return WrongKind(name, "an integer");
  return it->second.i();
}

Result<std::vector<int64_t>> NodeAttrs::IntList(const std::string& name,
                                                std::optional<std::vector<int64_t>> fallback) const {
  auto it = node_.attr().find(name);
  if (it == node_.attr().end()) {
    if (fallback) return *fallback;
    return Missing(name);
  }
  if (it->second.value_case() != AttrValue::kList) return WrongKind(name, "a list of integers");
  // Only the list's integer entries are copied, so a list that holds values of another kind gives
  // an empty vector here rather than an error.
  const auto& list = it->second.list().i();
  return std::vector<int64_t>(list.begin(), list.end());
}

Result<std::string> NodeAttrs::String(const std::string& name,
                                      std::optional<std::string> fallback) const {
  auto it = node_.attr().find(name);
  if (it == node_.attr().end()) {
    if (fallback) return *fallback;
    return Missing(name);
  }
  if (it->second.value_case() != AttrValue::kS) return WrongKind(name, "a string");
  return it->second.s();
}

Result<int> NodeAttrs::Type(const std::string& name, std::optional<int> fallback) const {
  auto it = node_.attr().find(name);
  if (it == node_.attr().end()) {
    if (fallback) return *fallback;
    return Missing(name);
  }
  if (it->second.value_case() != AttrValue::kType) return WrongKind(name, "a data type");
  // The enum is returned as its raw number so callers can compare it with kTfFloat and kTfInt32 or
  // pass it to DTypeFromTf.
  return static_cast<int>(it->second.type());
}

// There is no fallback: a tensor attribute must be present. The returned pointer points into the
// NodeDef, so it stays valid only while that NodeDef lives.
Result<const cantorix::tfgraph::TensorProto*> NodeAttrs::TensorValue(const std::string& name) const {
  auto it = node_.attr().find(name);
  if (it == node_.attr().end()) return Missing(name);
  if (it->second.value_case() != AttrValue::kTensor) return WrongKind(name, "a tensor");
  return &it->second.tensor();
}

}  // namespace tfgraph
