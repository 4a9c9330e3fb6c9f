#ifndef CANTORIX_FILE_TEXT_SEARCH_H
#define CANTORIX_FILE_TEXT_SEARCH_H

// Whether a text file contains given text. A file that cannot be read counts
// as empty; an empty text is found in any content. A null path or text gives
// false. Thread-safe; they log nothing.

#include <cantorix/export.h>

namespace cantorix {

CANTORIX_API bool file_contains(const char* path, const char* text);
// True when both first and second occur (independently; overlaps count).
CANTORIX_API bool file_contains_both(const char* path, const char* first, const char* second);

}  // namespace cantorix

#endif  // CANTORIX_FILE_TEXT_SEARCH_H
