// Graph node names and window sizes of the universal model's network.
#ifndef OSTREL_HOTWORD_UNIVERSAL_TF_TENSORFLOW_CONFIG_H
#define OSTREL_HOTWORD_UNIVERSAL_TF_TENSORFLOW_CONFIG_H

#include <cstddef>
#include <string>

namespace ostrel::universal::tf {

struct TensorFlowConfig {
  std::string input_node_name;   // "inputs" unless config.json names another
  std::string output_node_name;  // "logits" unless config.json names another
  size_t receptive_field = 41;   // frames one output row sees
  size_t window = 82;            // frames per network evaluation

  // The universal model always gives a window of 82 frames.
  static TensorFlowConfig create(std::string input, std::string output, size_t window) {
    return TensorFlowConfig{std::move(input), std::move(output), 41, window};
  }

  // Rows dropped from the front after each evaluation (window - field + 1,
  // 42 for the universal model); consecutive windows share the rest.
  size_t hop() const { return window > receptive_field ? window - receptive_field + 1 : 1; }
};

}  // namespace ostrel::universal::tf

#endif  // OSTREL_HOTWORD_UNIVERSAL_TF_TENSORFLOW_CONFIG_H
