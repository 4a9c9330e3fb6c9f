// Output size and leading padding of a sliding window along one spatial
// axis, shared by Conv2D and the pooling ops (TensorFlow's SAME and VALID).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tf_graph_runner/error.h"

namespace tfgraph {

enum class Padding { kSame, kValid };

struct WindowAxis {
  int64_t out = 0;
  int64_t pad_before = 0;
};

// SAME: out = ceil(in / stride), the padding split with the smaller half
// first. VALID: out = ceil((in - effective + 1) / stride); a window larger
// than the input by more than the stride is an error (TensorFlow accepts an
// output of 0).
Result<WindowAxis> ComputeWindowAxis(int64_t in, int64_t window, int64_t stride, int64_t dilation,
                                     Padding padding);

Result<Padding> ParsePadding(const std::string& text);

// Reads a 4-element NHWC attribute (strides, ksize, dilations) and checks
// that the batch and channel entries are 1.
Result<std::vector<int64_t>> CheckNhwcQuad(const std::vector<int64_t>& values, const char* what);

}  // namespace tfgraph
