/*
 * Moves strings across the C interface. Incoming C strings are null-checked and validated as UTF-8
 * before being copied, and outgoing strings are copied into malloc'd NUL-terminated buffers that
 * FromRawPointer frees. The array functions repeat those steps per element. Errors gain context at
 * each layer, while running out of memory throws std::bad_alloc.
 */
#include "ostrel-hotword-ffi/src/conversions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ostrel::ffi {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Valid ranges of the second byte of a multi-byte sequence by its lead byte.
bool SecondByteValid(unsigned char lead, unsigned char b) {
  // Only these four leads restrict the second byte; every other multi-byte lead accepts any
  // continuation byte 0x80..0xBF.
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;  // no overlong forms
    case 0xED: return b >= 0x80 && b <= 0x9F;  // no surrogates
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;  // nothing above U+10FFFF
    default: return IsContinuation(b);
  }
}

// Returns 0 for bytes that cannot start a sequence: continuation bytes 0x80..0xBF, the overlong
// leads 0xC0 and 0xC1, and 0xF5 and above.
int SequenceWidth(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Error InvalidSequence(std::size_t index, int length) {
  return Error("invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
               std::to_string(index));
}

Error IncompleteSequence(std::size_t index) {
  return Error("incomplete utf-8 byte sequence from index " + std::to_string(index));
}

}  // namespace

Result<std::string_view> RawBorrow(const char* text) {
  if (text == nullptr) return Error("could not borrow, unexpected null pointer");
  return std::string_view(text);
}

Result<std::string> DecodeUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const int width = SequenceWidth(s[i]);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return InvalidSequence(i, 1);
    // Report the longest valid prefix of the broken sequence, as a decoder
    // that stops at the first bad byte does.
    for (int k = 1; k < width; ++k) {
      // Truncation is checked before each byte's validity, so input ending in E2 82 reports an
      // incomplete sequence from the E2.
      if (i + k >= n) return IncompleteSequence(i);
      const bool ok = k == 1 ? SecondByteValid(s[i], s[i + 1]) : IsContinuation(s[i + k]);
      // k counts the good bytes before the bad one: E2 28 at index 0 reports a sequence of 1 bytes
      // from index 0.
      if (!ok) return InvalidSequence(i, k);
    }
    i += static_cast<std::size_t>(width);
  }
  return std::string(bytes);
}

Result<std::string> OwnedStringFrom(const char* text, std::string_view bad_utf8_context) {
  OSTREL_TRY_ASSIGN(std::string_view bytes, RawBorrow(text));
  Result<std::string> decoded = DecodeUtf8(bytes);
  // A null-pointer error passes through unwrapped; only UTF-8 failures get the caller's context.
  if (!decoded.ok()) return std::move(decoded).error().Context(std::string(bad_utf8_context));
  return decoded;
}

Result<char*> IntoRawPointer(std::string_view text) {
  // An interior NUL would cut the C string short, so it is refused rather than truncated.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    return Error("nul byte found in provided data at position: " + std::to_string(nul));
  }
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  // The interface functions turn this into "out of memory in <function>".
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

Status FromRawPointer(char* text) {
  if (text == nullptr) return Error("could not take raw pointer, unexpected null pointer");
  // text must come from IntoRawPointer, whose buffer is malloc'd.
  std::free(text);
  return Ok();
}

Status PointToString(std::string_view text, char** out) {
  Result<char*> raw = IntoRawPointer(text);
  if (!raw.ok()) return std::move(raw).error().Context("Could not convert String to C Repr");
  *out = raw.value();
  return Ok();
}

Result<std::vector<std::string>> DecodeCStringArray(const CStringArray& array) {
  std::vector<std::string> out;
  out.reserve(array.size);
  for (std::size_t k = 0; k < array.size; ++k) {
    // Stops at the first bad entry, and the strings decoded before it are dropped with out.
    OSTREL_TRY_ASSIGN(std::string s, OwnedStringFrom(array.data[k], kPointerToStringMessage));
    out.push_back(std::move(s));
  }
  return out;
}

Result<CStringArray> CStringArrayFrom(const std::vector<std::string>& strings) {
  // All strings are checked before anything is allocated, so in the loop below .value() never
  // meets an error and only bad_alloc can leave it.
  for (const std::string& s : strings) {
    const std::size_t nul = s.find('\0');
    if (nul != std::string::npos) {
      return Error("nul byte found in provided data at position: " + std::to_string(nul))
          .Context("Could not convert Vector of Strings to C Repr");
    }
  }
  // calloc leaves unfilled entries null, so the cleanup can free every slot; an empty input still
  // gets a non-null block of one slot.
  auto** data = static_cast<char**>(std::calloc(strings.empty() ? 1 : strings.size(), sizeof(char*)));
  if (data == nullptr) throw std::bad_alloc();
  CStringArray array{data, strings.size()};
  try {
    for (std::size_t k = 0; k < strings.size(); ++k) data[k] = IntoRawPointer(strings[k]).value();
  } catch (...) {
    ReleaseCStringArray(array);  // the strings made so far, then the array
    throw;
  }
  return array;
}

void ReleaseCStringArray(CStringArray& array) {
  auto** data = const_cast<char**>(array.data);
  for (std::size_t k = 0; data != nullptr && k < array.size; ++k) std::free(data[k]);
  std::free(data);
  // Reset to empty so that a second release frees nothing.
  array = CStringArray{};
}

std::string DebugString(const CStringArray& array) {
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(array.data));
  return std::string("CStringArray { data: ") + pointer + ", size: " + std::to_string(array.size) + " }";
}

}  // namespace ostrel::ffi
