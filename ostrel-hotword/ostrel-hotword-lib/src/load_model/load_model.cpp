/*
 * Picks a model loader from the directory's declared kind and returns the loaded model behind the
 * HotwordModel interface. A directory that names no kind loads as universal. The universal path
 * reads only its infos now, while the personal path reads parameters and recordings, then builds
 * the model. Any failing step's error is returned unchanged.
 */
#include "ostrel-hotword-lib/src/load_model/load_model.h"

#include <filesystem>

#include "ostrel-hotword-lib/src/diagnostics/log.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"
#include "ostrel-hotword-lib/src/load_model/model_kind.h"
#include "ostrel-hotword-lib/src/personal/personal_model.h"
#include "ostrel-hotword-lib/src/universal/universal_model.h"

namespace ostrel::load_model {
namespace {

// Some("text") / None.
std::string DebugOptional(const std::optional<std::string>& value) {
  // Example: a present value "abc" prints Some("abc"), and an absent one prints None.
  return value ? "Some(" + DebugQuoted(std::string_view(*value)) + ")" : std::string("None");
}

Result<std::unique_ptr<HotwordModel>> LoadPersonal(const std::filesystem::path& dir) {
  // The steps run in order and the first failure ends the load; the directory is also passed on to
  // the build step.
  OSTREL_TRY_ASSIGN(const personal::RawPersonalModelParameters parameters, personal::ReadPersonalParameters(dir));
  OSTREL_TRY_ASSIGN(const std::vector<std::filesystem::path> recordings, ListReferenceRecordings(dir));
  OSTREL_TRY_ASSIGN(std::unique_ptr<personal::PersonalModel> model,
                    personal::BuildPersonalModel(dir, parameters, recordings));
  return std::unique_ptr<HotwordModel>(std::move(model));
}

// Only "config.json" is read now: "model.pb" when a detector is built,
// "thresholds_curve.json" when a threshold is asked for.
Result<std::unique_ptr<HotwordModel>> LoadUniversal(const std::filesystem::path& dir) {
  OSTREL_TRY_ASSIGN(universal::ModelInfos infos, universal::ReadModelInfos(dir));
  if (log_enabled(LogLevel::Info)) {
    log_line(LogLevel::Info, "ostrel_hotword_lib::universal",
             "Loading model " + DebugQuoted(dir) + ", hotword_key: " + DebugOptional(infos.hotword_key()) +
                 ", model_id: " + DebugOptional(infos.model_id()));
  }
  return std::unique_ptr<HotwordModel>(std::make_unique<universal::Model>(dir, std::move(infos)));
}

}  // namespace

Result<std::unique_ptr<HotwordModel>> LoadModelDirectory(const std::string& model_dir) {
  const std::filesystem::path dir(model_dir);
  OSTREL_TRY_ASSIGN(const Kind kind, ReadKind(dir));
  // An absent kind falls back to universal. Any other name, such as "foo", fails with "Model kind
  // foo is not supported", with the name unquoted.
  const std::string name = kind.kind.value_or("universal");
  if (name == "universal") return LoadUniversal(dir);
  if (name == "personal") return LoadPersonal(dir);
  return Error("Model kind " + name + " is not supported");
}

}  // namespace ostrel::load_model
