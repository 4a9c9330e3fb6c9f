/*
 * Turns raw values into message text. UTF-8 validation decides how DebugQuoted escapes each byte.
 * A float is rewritten from its shortest scientific form into plain positional digits, and an
 * errno becomes the system's message. The helpers hold no state and can be called in any order.
 */
#include "ostrel-hotword-lib/src/errors/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ostrel {
namespace {

template <class F>
std::string DisplayFloat(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come from the scientific form; they are
  // then written out positionally, padded with zeros.
  char buf[64];
  // With no precision argument, to_chars gives the shortest digits that read back to the same
  // value: 1e20f becomes "1e+20" and 1.5 becomes "1.5e+00".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
  // Value = 0.d1d2d3... * 10^(exponent + 1)
  const int point = exponent + 1;
  // Worked cases: 0.1f gives digits "1", exponent -1 and point 0, so "0." then "1". 1e20f gives
  // point 21, so "1" plus twenty zeros. 1.5 gives point 1, so "1.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

// Requires i < s.size(). Example: for C3 A9, cp starts at 3, then (3 << 6) | 0x29 = 0xE9, which is
// at least 0x80, so the result is 2. The overlong C0 80 decodes to 0, below 0x80, so the result is
// 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  uint32_t min_cp = 0;
  uint32_t cp = 0;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) { len = 2; min_cp = 0x80; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; min_cp = 0x800; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; min_cp = 0x10000; cp = b0 & 0x07; }
  else return 0;
  // A sequence cut off by the end of the view is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min_cp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string DebugQuoted(std::string_view text) {
  std::string out = "\"";
  char hex[16];
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = Utf8SequenceLength(text, i);
    // A byte that starts no valid sequence is escaped alone (0xFF becomes \xFF), and the scan
    // resumes at the next byte.
    if (len == 0) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      ++i;
      continue;
    }
    // Invisible Latin-1 characters are escaped like the ASCII controls: the
    // C1 controls U+0080..U+009F, the no-break space U+00A0 and the soft
    // hyphen U+00AD (two bytes each, C2 xx).
    const auto c1 = static_cast<unsigned char>(len == 2 ? text[i + 1] : 0);
    if (len == 2 && c == 0xC2 && (c1 <= 0xA0 || c1 == 0xAD)) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", c1);
      out += hex;
      i += len;
      continue;
    }
    // Other multi-byte characters are copied unescaped.
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string DisplayF32(float value) { return DisplayFloat(value); }
std::string DisplayF64(double value) { return DisplayFloat(value); }

Error OsError(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = strerror_r(errno_value, buf, sizeof buf);
  return Error(std::string(text) + " (os error " + std::to_string(errno_value) + ")");
}

}  // namespace ostrel
