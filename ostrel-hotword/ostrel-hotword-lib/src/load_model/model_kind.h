// The first record of every model directory's "config.json": which kind of
// model the directory holds, and the recordings of a personal directory.
#ifndef OSTREL_HOTWORD_LOAD_MODEL_MODEL_KIND_H
#define OSTREL_HOTWORD_LOAD_MODEL_MODEL_KIND_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::load_model {

// `kind`: absent (missing key or null) means "universal".
struct Kind {
  std::optional<std::string> kind;
};

// Reads Kind from <dir>/config.json. A missing directory (or a path that is
// no directory) fails with "Model directory \"<dir>\" cannot be opened" over
// the OS error; a file that cannot be read (or is larger than
// OSTREL_HOTWORD_MAX_JSON_FILE_BYTES) or does not decode fails with the
// ConfigLoad error naming it, over the OS or JSON reader's error.
Result<Kind> ReadKind(const std::filesystem::path& model_dir);

// "Kind { kind: Some(\"personal\") }" / "Kind { kind: None }".
std::string DebugString(const Kind& kind);

// The extension of a file name: the text after its last dot; none when the
// name has no dot or its only dot comes first (".wav").
std::optional<std::string> FileExtension(const std::filesystem::path& path);

// Every entry of the directory whose extension is exactly "wav", in
// ascending path order; entries that cannot be read are skipped. A listing
// failure is the OS error.
Result<std::vector<std::filesystem::path>> ListReferenceRecordings(const std::filesystem::path& model_dir);

}  // namespace ostrel::load_model

#endif  // OSTREL_HOTWORD_LOAD_MODEL_MODEL_KIND_H
