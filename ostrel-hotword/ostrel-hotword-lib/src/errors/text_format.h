// Texts that the engine's messages embed: quoted debug strings, numbers in
// their shortest round-trip form, and operating-system errors.
#ifndef OSTREL_HOTWORD_ERRORS_TEXT_FORMAT_H
#define OSTREL_HOTWORD_ERRORS_TEXT_FORMAT_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel {

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), or 0 when the
// bytes there are not one: overlong forms, surrogates and code points past
// U+10FFFF count as invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// The text between double quotes with `"` and `\` escaped, \t \r \n \0 as
// such, other control and invisible characters (C0, DEL, C1, U+00A0, U+00AD)
// as \u{hex}, and bytes that are not UTF-8 as \xHH. Paths in messages are
// shown this way.
std::string DebugQuoted(std::string_view text);
inline std::string DebugQuoted(const std::filesystem::path& path) { return DebugQuoted(std::string_view(path.native())); }

// Shortest decimal that reads back to the same value, never with an exponent
// ("20" for 20.0f, "0.1" for 0.1f, "100000000000000000000" for 1e20f).
// NaN prints "NaN", infinities "inf" and "-inf".
std::string DisplayF32(float value);
std::string DisplayF64(double value);

// The operating system's text for an error number followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
Error OsError(int errno_value);

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_ERRORS_TEXT_FORMAT_H
