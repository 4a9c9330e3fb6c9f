/*
 * Builds the engine's own error values and their debug forms.
 */
#include "ostrel-hotword-lib/src/errors/hotword_error.h"

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {

std::string ConfigLoadMessage(const std::string& argument) { return " unable to read file " + argument; }

Error ConfigLoadError(const std::filesystem::path& file, Error cause) {
  // The path is quoted in debug form and joined directly to the message's leading blank, so the
  // text reads ` unable to read file "` then the path.
  return Error::WithCause(ConfigLoadMessage(DebugQuoted(file)), std::move(cause));
}

Error PoisonLockError() { return Error("Can't lock thread"); }

std::string ConfigLoadDebug(const std::string& argument) { return "ConfigLoad(" + DebugQuoted(std::string_view(argument)) + ")"; }

}  // namespace ostrel
