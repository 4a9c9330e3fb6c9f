// The engine's own error kinds: `ConfigLoad` (a configuration file of a model
// directory could not be read) and `PoisonLock` (a controller mutex is broken).
#ifndef OSTREL_HOTWORD_ERRORS_HOTWORD_ERROR_H
#define OSTREL_HOTWORD_ERRORS_HOTWORD_ERROR_H

#include <filesystem>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel {

// " unable to read file " followed by `argument` (the text begins with a blank).
std::string ConfigLoadMessage(const std::string& argument);

// Wraps the failure of reading a model-directory file: the message is
// " unable to read file " directly followed by the path in quoted debug form,
// the cause is `cause` (an OS error or the JSON reader's error).
Error ConfigLoadError(const std::filesystem::path& file, Error cause);

// Same, for a Result: passes success through, wraps failure.
template <class T>
Result<T> WithConfigLoad(const std::filesystem::path& file, Result<T> result) {
  if (result.ok()) return result;
  return ConfigLoadError(file, std::move(result).error());
}

// "Can't lock thread".
Error PoisonLockError();

// Debug forms of the two kinds: "ConfigLoad(<argument>)" and "PoisonLock".
std::string ConfigLoadDebug(const std::string& argument);
inline const char* PoisonLockDebug() { return "PoisonLock"; }

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_ERRORS_HOTWORD_ERROR_H
