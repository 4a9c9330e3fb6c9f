/*
 * Reads a universal model's identity record from config.json. A static RecordSpec maps six keys to
 * optional members, and WithConfigLoad adds the file's context to any failure.
 */
#include "ostrel-hotword-lib/src/universal/model_infos.h"

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"

namespace ostrel::universal {

namespace {

const json::RecordSpec<ModelInfos>& Spec() {
  // The JSON key names drop the leading underscore that four of the members carry.
  static const json::RecordSpec<ModelInfos> spec{
      "ModelInfos",
      {
          json::MakeField("hotword_key", &ModelInfos::_hotword_key),
          json::MakeField("model_id", &ModelInfos::_model_id),
          json::MakeField("hotword_id", &ModelInfos::_hotword_id),
          json::MakeField("uuid", &ModelInfos::_uuid),
          json::MakeField("input_node_name", &ModelInfos::input_node_name),
          json::MakeField("output_node_name", &ModelInfos::output_node_name),
      }};
  return spec;
}

}  // namespace

Result<ModelInfos> ReadModelInfos(const std::filesystem::path& model_dir) {
  const std::filesystem::path file = model_dir / "config.json";
  return WithConfigLoad(file, json::ReadRecordFile(file, Spec()));
}

}  // namespace ostrel::universal
