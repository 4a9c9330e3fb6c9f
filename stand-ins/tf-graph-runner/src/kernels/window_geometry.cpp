/*
 * Works out sliding-window geometry along one axis for SAME and VALID padding, and checks the
 * padding text and the four-entry NHWC attribute lists. Kernels such as pooling run those two
 * checks when a node is built, then call ComputeWindowAxis for each spatial axis at run time.
 */
#include "kernels/window_geometry.h"

namespace tfgraph {

Result<WindowAxis> ComputeWindowAxis(int64_t in, int64_t window, int64_t stride, int64_t dilation,
                                     Padding padding) {
  if (window < 1 || stride < 1 || dilation < 1) return Error("window, stride and dilation must be positive");
  if (window > (int64_t{1} << 30) || dilation > (int64_t{1} << 30) || stride > (int64_t{1} << 30)) {
    return Error("window, stride or dilation too large");
  }
  // Dilation spreads the taps: window 3 with dilation 2 spans 5 inputs.
  const int64_t effective = (window - 1) * dilation + 1;
  WindowAxis axis;
  if (padding == Padding::kValid) {
    axis.out = (in - effective + stride) / stride;
    if (axis.out < 0) {
      return Error("window of " + std::to_string(effective) + " does not fit an input of " + std::to_string(in));
    }
    return axis;
  }
  axis.out = (in + stride - 1) / stride;
  const int64_t needed = (axis.out - 1) * stride + effective - in;
  // Example: in 7, window 3, stride 2 gives out 4, needed 2 and pad_before 1; VALID would give (7
  // - 3 + 2) / 2 = 3.
  axis.pad_before = needed > 0 ? needed / 2 : 0;
  return axis;
}

Result<Padding> ParsePadding(const std::string& text) {
  if (text == "SAME") return Padding::kSame;
  if (text == "VALID") return Padding::kValid;
  return Error("padding '" + text + "' is not supported (SAME or VALID)");
}

Result<std::vector<int64_t>> CheckNhwcQuad(const std::vector<int64_t>& values, const char* what) {
  if (values.size() != 4) return Error(std::string(what) + " must have 4 entries");
  if (values[0] != 1 || values[3] != 1) {
    return Error(std::string(what) + " on the batch and channel dimensions must be 1");
  }
  return values;
}

}  // namespace tfgraph
