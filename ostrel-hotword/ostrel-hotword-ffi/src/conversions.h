// Conversions between C strings handed across the function interface and the
// engine's owned strings, each failing with an error value instead of
// crashing on a null pointer or bad bytes.
//
// Strings given out are allocated here with malloc and must come back through
// FromRawPointer (ostrel_hotword_destroy_string).
#ifndef OSTREL_FFI_UTILS_CONVERSIONS_H
#define OSTREL_FFI_UTILS_CONVERSIONS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::ffi {

// Borrows a NUL-terminated string up to its NUL, without a copy.
// Null: "could not borrow, unexpected null pointer".
Result<std::string_view> RawBorrow(const char* text);

// Checks that the bytes are UTF-8 and copies them. The error reads like
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte
// sequence from index 5" (the first bad position).
Result<std::string> DecodeUtf8(std::string_view bytes);

// Borrow then decode; a bad sequence is wrapped in `bad_utf8_context`.
Result<std::string> OwnedStringFrom(const char* text, std::string_view bad_utf8_context);

// Copies a string into a new NUL-terminated C string; a string that holds a
// NUL byte cannot be represented: "nul byte found in provided data at
// position: N". Memory that runs out throws std::bad_alloc, which the
// interface functions report as "out of memory in <function>".
Result<char*> IntoRawPointer(std::string_view text);

// Takes ownership back and frees. Null: "could not take raw pointer,
// unexpected null pointer".
Status FromRawPointer(char* text);

// IntoRawPointer stored through `out`; an interior NUL is wrapped in
// "Could not convert String to C Repr".
Status PointToString(std::string_view text, char** out);

// An array of C strings, as other callers of the engine pass lists.
struct CStringArray {
  const char* const* data = nullptr;
  std::size_t size = 0;
};

// Owned strings from a CStringArray: a null entry fails with "could not
// borrow, unexpected null pointer", a non-UTF-8 entry with
// kPointerToStringMessage over the UTF-8 failure.
Result<std::vector<std::string>> DecodeCStringArray(const CStringArray& array);

// A newly allocated CStringArray of copies; an interior NUL fails with "Could
// not convert Vector of Strings to C Repr" over the NUL failure. Memory that
// runs out throws std::bad_alloc and leaves nothing allocated.
Result<CStringArray> CStringArrayFrom(const std::vector<std::string>& strings);

// Frees every string and then the array of a CStringArrayFrom result.
void ReleaseCStringArray(CStringArray& array);

// "CStringArray { data: 0x..., size: N }".
std::string DebugString(const CStringArray& array);

// The fixed message for a C string that is not UTF-8.
inline constexpr std::string_view kPointerToStringMessage = "could not convert pointer to a UTF-8 string";

}  // namespace ostrel::ffi

#endif  // OSTREL_FFI_UTILS_CONVERSIONS_H
