#include "ostrel-hotword-lib/src/load_model/model_kind.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::load_model {

Result<Kind> ReadKind(const std::filesystem::path& model_dir) {
  // Every model's record begins with its kind, so the array form of any
  // config.json (a personal model's 21 values) starts with the kind too.
  static const json::RecordSpec<Kind> spec{"Kind", {json::MakeField("kind", &Kind::kind)}, true};
  // A directory that is not there is told apart from one without its
  // config.json: both would otherwise be the same bare OS error.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(model_dir, ec);
  if (!std::filesystem::exists(status) || !std::filesystem::is_directory(status)) {
    const int cause = !std::filesystem::exists(status) ? ENOENT : ENOTDIR;
    return Error::WithCause("Model directory " + DebugQuoted(model_dir) + " cannot be opened",
                            OsError(ec && ec.value() != ENOENT ? ec.value() : cause));
  }
  const std::filesystem::path file = model_dir / "config.json";
  return WithConfigLoad(file, json::ReadRecordFile(file, spec));
}

std::string DebugString(const Kind& kind) {
  return "Kind { kind: " + (kind.kind ? "Some(" + DebugQuoted(std::string_view(*kind.kind)) + ")" : std::string("None")) +
         " }";
}

std::optional<std::string> FileExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Result<std::vector<std::filesystem::path>> ListReferenceRecordings(const std::filesystem::path& model_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(model_dir, ec);
  if (ec) return OsError(ec.value());
  std::vector<std::filesystem::path> recordings;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the listing cannot go on past an entry it failed to read
    const std::filesystem::path& entry = it->path();
    const std::optional<std::string> extension = FileExtension(entry);
    if (extension && *extension == "wav") recordings.push_back(entry);
  }
  std::sort(recordings.begin(), recordings.end());
  return recordings;
}

}  // namespace ostrel::load_model
