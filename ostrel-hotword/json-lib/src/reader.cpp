/*
 * Pulls JSON values one at a time from a string_view, tracking the offset pos_, the nesting depth
 * depth_, and per depth whether the open container has yielded an element yet. Peek classifies the
 * next value by its first character without consuming it. The Read* and container methods check
 * that class, then consume through ParseString, ParseNumber or ParseIdent. Container calls must
 * pair up: EnterObject or EnterArray raises depth_, NextKey or NextElement use that depth's flag,
 * and EndObject or EndArray lower depth_ again. Every error is built by ErrorAt, which turns an
 * offset into a line and column.
 */
#include "json-lib/src/reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::json {
namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Returns the digit's value, or -1 for any character that is not a hex digit.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes cp as UTF-8 in one to four bytes; 0xE9 gives 0xC3 0xA9. Callers pass at most 0x10FFFF,
// the largest value the surrogate-pair formula in ParseString yields.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void Reader::SkipWhitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

Error Reader::ErrorAt(std::string_view message, size_t offset) const {
  if (offset > text_.size()) offset = text_.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error(std::string(message) + " at line " + std::to_string(line) + " column " +
               std::to_string(offset - line_start));
}

Error Reader::PeekError(std::string_view message) const {
  // Adding one makes the column name the unconsumed character itself, so an unexpected character
  // at pos_ 0 reports column 1. At the end of text the offset is not moved.
  return ErrorAt(message, pos_ < text_.size() ? pos_ + 1 : pos_);
}

Next Reader::Peek() {
  SkipWhitespace();
  switch (PeekChar()) {
    case -1: return Next::kEnd;
    case '{': return Next::kObject;
    case '[': return Next::kArray;
    case '"': return Next::kString;
    case 't': return Next::kTrue;
    case 'f': return Next::kFalse;
    case 'n': return Next::kNull;
    // Only the first character is checked here. 't', 'f' and 'n' are confirmed by ParseIdent, and
    // a '-' without a following digit is refused later by ParseNumber.
    default: return (PeekChar() == '-' || IsDigit(PeekChar())) ? Next::kNumber : Next::kOther;
  }
}

// Matches the remaining letters one by one. Running out of text gives the EOF error and a wrong
// letter is reported at that letter: "tru" fails with EOF, "trux" with expected ident at the 'x'.
Status Reader::ParseIdent(std::string_view rest) {
  // The first letter has been consumed.
  for (char expected : rest) {
    if (pos_ >= text_.size()) return PeekError("EOF while parsing a value");
    if (text_[pos_] != expected) return PeekError("expected ident");
    ++pos_;
  }
  return Ok();
}

// Called with pos_ at the opening quote; on success pos_ is just past the closing quote and the
// result holds the decoded bytes.
Result<std::string> Reader::ParseString() {
  ++pos_;  // opening quote
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return PeekError("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) return PeekError("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      // Non-ASCII bytes are copied as whole sequences; a length of 0 means the bytes at pos_ do
      // not form a valid sequence.
      const size_t len = Utf8SequenceLength(text_, pos_);
      if (len == 0) return PeekError("invalid unicode code point");
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return PeekError("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [this]() -> Result<uint32_t> {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return PeekError("EOF while parsing a string");
            const int h = HexValue(static_cast<unsigned char>(text_[pos_]));
            if (h < 0) return PeekError("invalid escape");
            ++pos_;
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          return v;
        };
        OSTREL_TRY_ASSIGN(uint32_t cp, hex4());
        // A low surrogate may only follow a high one, so one on its own is refused, positioned
        // after its four digits.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return ConsumedError("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return ConsumedError("unexpected end of hex escape");
          }
          pos_ += 2;
          OSTREL_TRY_ASSIGN(uint32_t low, hex4());
          if (low < 0xDC00 || low > 0xDFFF) return ConsumedError("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return ConsumedError("invalid escape");
    }
  }
}

// Called with pos_ at '-' or a digit. It first checks the literal against JSON's grammar,
// recording the integer digit span, the fraction's leading zeros and the exponent. Plain integers
// become kUnsigned or kSigned; everything else goes through std::from_chars as a double. On
// success pos_ is just past the literal.
Result<Number> Reader::ParseNumber() {
  const size_t start = pos_;
  const bool negative = PeekChar() == '-';
  if (negative) ++pos_;
  if (!IsDigit(PeekChar())) {
    return PeekChar() < 0 ? PeekError("EOF while parsing a value") : PeekError("invalid number");
  }
  const size_t int_start = pos_;
  if (PeekChar() == '0') {
    ++pos_;
    // A leading zero may not be followed by more digits, so "01" is refused.
    if (IsDigit(PeekChar())) return PeekError("invalid number");
  } else {
    while (IsDigit(PeekChar())) ++pos_;
  }
  const size_t int_end = pos_;
  bool is_float = false;
  long frac_leading_zeros = 0;
  bool frac_nonzero = false;
  if (PeekChar() == '.') {
    is_float = true;
    ++pos_;
    if (!IsDigit(PeekChar())) return PeekChar() < 0 ? PeekError("EOF while parsing a value") : PeekError("invalid number");
    while (IsDigit(PeekChar())) {
      if (!frac_nonzero) {
        // Counts zeros between the point and the first nonzero fraction digit, giving 2 for
        // ".005"; used only when from_chars reports out of range.
        if (text_[pos_] == '0') ++frac_leading_zeros; else frac_nonzero = true;
      }
      ++pos_;
    }
  }
  long exponent = 0;
  if (PeekChar() == 'e' || PeekChar() == 'E') {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (PeekChar() == '+' || PeekChar() == '-') {
      exp_negative = PeekChar() == '-';
      ++pos_;
    }
    if (!IsDigit(PeekChar())) return PeekChar() < 0 ? PeekError("EOF while parsing a value") : PeekError("invalid number");
    while (IsDigit(PeekChar())) {
      // Accumulation stops once the exponent reaches 100000, so a long exponent cannot overflow
      // long, while its remaining digits are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }

  Number n;
  if (!is_float) {
    uint64_t magnitude = 0;
    bool overflow = false;
    for (size_t i = int_start; i < int_end; ++i) {
      const uint64_t d = static_cast<uint64_t>(text_[i] - '0');
      // Stops before magnitude * 10 + d would pass the uint64_t maximum, so 18446744073709551616
      // sets overflow.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    if (!overflow && !negative) {
      n.kind = Number::Kind::kUnsigned;
      n.u = magnitude;
      return n;
    }
    // The negative range reaches 2^63, which has no positive int64_t form, so it is mapped to the
    // minimum directly. A zero magnitude, the literal -0, falls through so its sign survives as
    // -0.0.
    if (!overflow && magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
      n.kind = Number::Kind::kSigned;
      n.i = magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                             : -static_cast<int64_t>(magnitude);
      return n;
    }
    // -0 and integers beyond 64 bits are read as floating point.
  }
  n.kind = Number::Kind::kFloat;
  double value = 0.0;
  // The whole literal, sign included, is converted: from_chars sees exactly the text the grammar
  // check accepted.
  const auto res = std::from_chars(text_.data() + start, text_.data() + pos_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Decimal magnitude of the literal: digits before the point (without
    // leading zeros) plus the exponent, or minus the zeros after the point.
    size_t first_nonzero = int_start;
    while (first_nonzero < int_end && text_[first_nonzero] == '0') ++first_nonzero;
    const long magnitude = first_nonzero < int_end ? static_cast<long>(int_end - first_nonzero) + exponent
                                                   : exponent - frac_leading_zeros;
    // Example: "1e400" has magnitude 1 + 400 and is refused. "1e-400" gives -399 and "0.001e-400"
    // gives -400 - 2; both read as zero with the literal's sign.
    if (magnitude > 0) return ConsumedError("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return ConsumedError("invalid number");
  }
  n.f = value;
  return n;
}

std::string Reader::DescribeNumber(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::kSigned: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::kFloat: {
      std::string text = DisplayF64(n.f);
      // Appends ".0" to finite values whose text has no point, so a whole value shown as "3" is
      // named "3.0".
      if (std::isfinite(n.f) && text.find('.') == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
  }
  return {};
}

// Scalars are consumed so they can be quoted, which puts the error just past them; objects and
// arrays are only named, with nothing consumed. A syntax error inside the scalar is returned
// instead of the invalid-type error.
Error Reader::InvalidType(std::string_view expected) {
  std::string unexpected;
  switch (Peek()) {
    case Next::kEnd: return PeekError("EOF while parsing a value");
    case Next::kOther: return PeekError("expected value");
    case Next::kObject: unexpected = "map"; break;
    case Next::kArray: unexpected = "sequence"; break;
    case Next::kNull: {
      ++pos_;
      if (auto s = ParseIdent("ull"); !s) return std::move(s).error();
      unexpected = "null";
      break;
    }
    case Next::kTrue:
    case Next::kFalse: {
      const bool value = PeekChar() == 't';
      ++pos_;
      if (auto s = ParseIdent(value ? "rue" : "alse"); !s) return std::move(s).error();
      unexpected = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Next::kString: {
      auto s = ParseString();
      if (!s) return std::move(s).error();
      unexpected = "string " + DebugQuoted(std::string_view(s.value()));
      break;
    }
    case Next::kNumber: {
      auto n = ParseNumber();
      if (!n) return std::move(n).error();
      unexpected = DescribeNumber(n.value());
      break;
    }
  }
  return ConsumedError("invalid type: " + unexpected + ", expected " + std::string(expected));
}

Error Reader::InvalidValue(const Number& n, std::string_view expected) {
  return ConsumedError("invalid value: " + DescribeNumber(n) + ", expected " + std::string(expected));
}

Error Reader::InvalidLength(size_t length, std::string_view expected) {
  return ConsumedError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error Reader::MissingField(std::string_view name) {
  return ConsumedError("missing field `" + std::string(name) + "`");
}

Error Reader::DuplicateField(std::string_view name) {
  // Uses the offset NextKey recorded for the last key rather than pos_.
  return ErrorAt("duplicate field `" + std::string(name) + "`", after_key_);
}

Error Reader::Custom(std::string_view message) { return ConsumedError(message); }

Result<std::string> Reader::ReadString(std::string_view expected) {
  if (Peek() != Next::kString) return InvalidType(expected);
  return ParseString();
}

Result<Number> Reader::ReadNumber(std::string_view expected) {
  if (Peek() != Next::kNumber) return InvalidType(expected);
  return ParseNumber();
}

Result<bool> Reader::ReadBool(std::string_view expected) {
  const Next next = Peek();
  if (next != Next::kTrue && next != Next::kFalse) return InvalidType(expected);
  ++pos_;
  OSTREL_TRY(ParseIdent(next == Next::kTrue ? "rue" : "alse"));
  return next == Next::kTrue;
}

// Only a leading 'n' counts as null; any other value is left unconsumed and false is returned.
Result<bool> Reader::ReadNullIfPresent() {
  if (Peek() != Next::kNull) return false;
  ++pos_;
  OSTREL_TRY(ParseIdent("ull"));
  return true;
}

// Indexes 1 to kMaxDepth of first_ are used, one per open container. The check comes before pos_
// moves, so the limit error is positioned before the opening bracket.
Status Reader::Descend() {
  if (depth_ >= kMaxDepth) return ConsumedError("recursion limit exceeded");
  ++depth_;
  first_[static_cast<size_t>(depth_)] = true;
  return Ok();
}

// Recursion into nested containers is bounded by Descend's depth limit, so deep nesting fails with
// the recursion error.
Status Reader::SkipValue() {
  switch (Peek()) {
    case Next::kEnd: return PeekError("EOF while parsing a value");
    case Next::kOther: return PeekError("expected value");
    case Next::kNull: return ReadNullIfPresent().ok() ? Ok() : Status(InvalidType("null"));
    case Next::kTrue:
    case Next::kFalse: {
      auto b = ReadBool("a boolean");
      if (!b) return std::move(b).error();
      return Ok();
    }
    case Next::kString: {
      auto s = ParseString();
      if (!s) return std::move(s).error();
      return Ok();
    }
    case Next::kNumber: {
      auto n = ParseNumber();
      if (!n) return std::move(n).error();
      return Ok();
    }
    case Next::kArray: {
      OSTREL_TRY(EnterArray());
      while (true) {
        OSTREL_TRY_ASSIGN(bool more, NextElement());
        if (!more) break;
        OSTREL_TRY(SkipValue());
      }
      return EndArray();
    }
    case Next::kObject: {
      OSTREL_TRY(EnterObject());
      while (true) {
        OSTREL_TRY_ASSIGN(auto key, NextKey());
        if (!key) break;
        OSTREL_TRY(ObjectColon());
        OSTREL_TRY(SkipValue());
      }
      return EndObject();
    }
  }
  return Ok();
}

Status Reader::EnterObject() {
  if (Peek() != Next::kObject) return InvalidType("a map");
  OSTREL_TRY(Descend());
  ++pos_;
  return Ok();
}

// Returns nullopt at '}' without consuming it, leaving that to EndObject. A comma is required and
// consumed before every key but the first. So '{"a":1 "b":2}' fails with expected `,` or `}`, and
// '{"a":1,}' fails with trailing comma.
Result<std::optional<std::string>> Reader::NextKey() {
  bool& first = first_[static_cast<size_t>(depth_)];
  SkipWhitespace();
  int c = PeekChar();
  if (c == '}') return std::optional<std::string>();
  if (c < 0) return PeekError("EOF while parsing an object");
  if (!first) {
    if (c != ',') return PeekError("expected `,` or `}`");
    ++pos_;
    SkipWhitespace();
    c = PeekChar();
  }
  first = false;
  if (c == '}') return PeekError("trailing comma");
  if (c < 0) return PeekError("EOF while parsing a value");
  if (c != '"') return PeekError("key must be a string");
  OSTREL_TRY_ASSIGN(std::string key, ParseString());
  SkipWhitespace();
  // Recorded after the white space that follows the key, which is where DuplicateField places its
  // error.
  after_key_ = pos_;
  return std::optional<std::string>(std::move(key));
}

Status Reader::ObjectColon() {
  SkipWhitespace();
  const int c = PeekChar();
  if (c < 0) return PeekError("EOF while parsing an object");
  if (c != ':') return PeekError("expected `:`");
  ++pos_;
  return Ok();
}

// Normally reached after NextKey returned nullopt. If the caller stops reading keys early, the
// next character chooses between the trailing-comma and trailing-characters errors.
Status Reader::EndObject() {
  SkipWhitespace();
  const int c = PeekChar();
  if (c == '}') {
    ++pos_;
    --depth_;
    return Ok();
  }
  if (c < 0) return PeekError("EOF while parsing an object");
  if (c == ',') return PeekError("trailing comma");
  return PeekError("trailing characters");
}

Status Reader::EnterArray() {
  if (Peek() != Next::kArray) return InvalidType("a sequence");
  OSTREL_TRY(Descend());
  ++pos_;
  return Ok();
}

// Mirrors NextKey for arrays: true means pos_ is at the start of an element, with any separating
// comma already consumed.
Result<bool> Reader::NextElement() {
  bool& first = first_[static_cast<size_t>(depth_)];
  SkipWhitespace();
  int c = PeekChar();
  if (c == ']') return false;
  if (c < 0) return PeekError("EOF while parsing a list");
  if (!first) {
    if (c != ',') return PeekError("expected `,` or `]`");
    ++pos_;
    SkipWhitespace();
    c = PeekChar();
  }
  first = false;
  if (c == ']') return PeekError("trailing comma");
  if (c < 0) return PeekError("EOF while parsing a value");
  return true;
}

Status Reader::EndArray() {
  SkipWhitespace();
  const int c = PeekChar();
  if (c == ']') {
    ++pos_;
    --depth_;
    return Ok();
  }
  if (c < 0) return PeekError("EOF while parsing a list");
  // After a comma, a following ']' is a trailing comma. Anything else is a further element the
  // caller did not expect, reported after the consumed comma.
  if (c == ',') {
    ++pos_;
    SkipWhitespace();
    if (PeekChar() == ']') return PeekError("trailing comma");
  }
  return PeekError("trailing characters");
}

Status Reader::Finish() {
  SkipWhitespace();
  if (pos_ < text_.size()) return PeekError("trailing characters");
  return Ok();
}

}  // namespace ostrel::json
