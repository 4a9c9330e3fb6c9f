#include "ostrel-hotword-lib/src/load_model/model_kind.h"

#include <algorithm>
#include <system_error>

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::load_model {

Result<Kind> ReadKind(const std::filesystem::path& model_dir) {
  static const json::RecordSpec<Kind> spec{"Kind", {json::MakeField("kind", &Kind::kind)}};
  return json::ReadRecordFile(model_dir / "config.json", spec);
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
