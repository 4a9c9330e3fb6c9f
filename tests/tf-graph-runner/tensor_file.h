// Reads the tensor files that make_graphs.py writes.
#pragma once

#include <optional>
#include <string>

#include "tf_graph_runner/tensor.h"

std::optional<tfgraph::Tensor> ReadTensorFile(const std::string& path);
