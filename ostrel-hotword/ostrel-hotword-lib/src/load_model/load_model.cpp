#include "ostrel-hotword-lib/src/load_model/load_model.h"

#include <filesystem>

#include "ostrel-hotword-lib/src/load_model/model_kind.h"
#include "ostrel-hotword-lib/src/personal/personal_model.h"

namespace ostrel::load_model {
namespace {

Result<std::unique_ptr<HotwordModel>> LoadPersonal(const std::filesystem::path& dir) {
  OSTREL_TRY_ASSIGN(const personal::RawPersonalModelParameters parameters, personal::ReadPersonalParameters(dir));
  OSTREL_TRY_ASSIGN(const std::vector<std::filesystem::path> recordings, ListReferenceRecordings(dir));
  OSTREL_TRY_ASSIGN(std::unique_ptr<personal::PersonalModel> model,
                    personal::BuildPersonalModel(dir, parameters, recordings));
  return std::unique_ptr<HotwordModel>(std::move(model));
}

Result<std::unique_ptr<HotwordModel>> LoadUniversal(const std::filesystem::path& dir) {
  (void)dir;
  return Error("Model kind universal is not supported by this build");
}

}  // namespace

Result<std::unique_ptr<HotwordModel>> LoadModelDirectory(const std::string& model_dir) {
  const std::filesystem::path dir(model_dir);
  OSTREL_TRY_ASSIGN(const Kind kind, ReadKind(dir));
  const std::string name = kind.kind.value_or("universal");
  if (name == "universal") return LoadUniversal(dir);
  if (name == "personal") return LoadPersonal(dir);
  return Error("Model kind " + name + " is not supported");
}

}  // namespace ostrel::load_model
