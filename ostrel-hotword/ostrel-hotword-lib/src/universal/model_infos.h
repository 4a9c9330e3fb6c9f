// Identity and graph node names of a universal model, read once from the
// model directory's "config.json" when the model is loaded.
#ifndef OSTREL_HOTWORD_UNIVERSAL_MODEL_INFOS_H
#define OSTREL_HOTWORD_UNIVERSAL_MODEL_INFOS_H

#include <filesystem>
#include <optional>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::universal {

// Every key optional; a missing key or a JSON null leaves the value absent.
// Field order is the order of the positional (array) form.
struct ModelInfos {
  std::optional<std::string> _hotword_key;
  std::optional<std::string> _model_id;
  std::optional<std::string> _hotword_id;  // fallback of _hotword_key
  std::optional<std::string> _uuid;        // fallback of _model_id
  std::optional<std::string> input_node_name;   // absent: "inputs"
  std::optional<std::string> output_node_name;  // absent: "logits"

  // `hotword_key`, else `hotword_id`, else nothing.
  std::optional<std::string> hotword_key() const { return _hotword_key ? _hotword_key : _hotword_id; }
  // `model_id`, else `uuid`, else nothing.
  std::optional<std::string> model_id() const { return _model_id ? _model_id : _uuid; }
  std::string input_node() const { return input_node_name.value_or("inputs"); }
  std::string output_node() const { return output_node_name.value_or("logits"); }
};

// Reads "config.json" of the model directory; failures carry the context
// " unable to read file \"<dir>/config.json\"" over the OS or JSON error.
Result<ModelInfos> ReadModelInfos(const std::filesystem::path& model_dir);

}  // namespace ostrel::universal

#endif  // OSTREL_HOTWORD_UNIVERSAL_MODEL_INFOS_H
