// Turns a TensorProto (the value of a Const node) into a Tensor.
#pragma once

#include "tf_graph_runner/error.h"
#include "tf_graph_runner/tensor.h"

namespace cantorix::tfgraph {
class TensorProto;
}

namespace tfgraph {

// Accepts f32 and int32 values given as raw little-endian content or as a
// value list. A list shorter than the shape is completed with its last value
// (one value is a splat), an empty list gives zeros; a longer list, content
// of the wrong size or a shape beyond the limits is an error.
Result<Tensor> DecodeTensorProto(const cantorix::tfgraph::TensorProto& proto, const Limits& limits);

// The element count the proto's shape declares, checked against the limits,
// without decoding (or allocating) anything.
Result<int64_t> DeclaredElementCount(const cantorix::tfgraph::TensorProto& proto, const Limits& limits);

}  // namespace tfgraph
