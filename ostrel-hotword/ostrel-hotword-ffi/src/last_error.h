// The process-wide last-error store of the function interface, and the error
// path every interface function takes on failure.
//
// Lock: one plain mutex guards the stored text; it is taken only to store a
// text and to copy it out, and nothing else is locked while it is held.
#ifndef OSTREL_HOTWORD_FFI_LAST_ERROR_H
#define OSTREL_HOTWORD_FFI_LAST_ERROR_H

#include <string>

#include <cantorix/ostrel_hotword.h>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::ffi {

// Writes the error's pretty text and one more line break to standard error,
// stores the pretty text as the last error, returns OSTREL_RESULT_KO.
OSTREL_RESULT ReportFailure(const Error& error);

// A copy of the stored text (empty before any failure), or "poison lock"
// when the store is broken.
Result<std::string> CopyLastError();

}  // namespace ostrel::ffi

#endif  // OSTREL_HOTWORD_FFI_LAST_ERROR_H
