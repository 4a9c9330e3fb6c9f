// A small pull reader for JSON text with the error texts the engine's model
// files report: every error names what went wrong and where
// ("... at line L column C"), record fields are checked strictly
// (integers must be integers in range, keys may not repeat) and nesting is
// limited to 128 levels.
//
// The reader walks the text once; the caller asks for the value it expects
// next (ReadString, ReadNumber, EnterObject ...). Asking for one kind while
// the text holds another gives the invalid-type error, e.g.
// "invalid type: integer `5`, expected a string at line 1 column 10".
// Records are decoded through record.h on top of this class.
//
// A Reader refers to the text it was given; the text must outlive it. It is
// used by one thread at a time.
#ifndef OSTREL_JSON_READER_H
#define OSTREL_JSON_READER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::json {

struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;  // kUnsigned
  int64_t i = 0;   // kSigned (always negative)
  double f = 0.0;  // kFloat: any literal with fraction or exponent, -0 and integers beyond 64 bits
};

// Kind of the next value, judged by its first character.
enum class Next { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull, kEnd, kOther };

class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and tells what comes next; consumes nothing else.
  Next Peek();

  // Scalars. Each refuses any other kind of value with the invalid-type error
  // that names `expected` ("a string", "i32", "struct Kind" ...).
  Result<std::string> ReadString(std::string_view expected);
  Result<Number> ReadNumber(std::string_view expected);
  Result<bool> ReadBool(std::string_view expected);
  // Consumes a `null` and returns true when one comes next; false otherwise.
  Result<bool> ReadNullIfPresent();
  // Skips one value of any kind (syntax is still checked).
  Status SkipValue();

  // Objects: EnterObject consumes '{'. NextKey returns the next key or
  // nullopt when '}' comes next; the caller judges the key (a repeated key
  // fails before its ':' is looked at), then ObjectColon consumes the ':'
  // before the value. EndObject consumes the '}'.
  Status EnterObject();
  Result<std::optional<std::string>> NextKey();
  Status ObjectColon();
  Status EndObject();

  // Arrays: EnterArray consumes '['. NextElement tells whether another element
  // follows (consuming the comma before it); EndArray consumes the ']' and
  // refuses further elements with the trailing-characters error.
  Status EnterArray();
  Result<bool> NextElement();
  Status EndArray();

  // After the top-level value: only white space may remain.
  Status Finish();

  // Errors raised by decoders, positioned at what has been read so far.
  Error InvalidType(std::string_view expected);  // describes (and consumes) the next value
  Error InvalidValue(const Number& n, std::string_view expected);
  Error InvalidLength(size_t length, std::string_view expected);
  // Decoders report a missing field once the object's '}' is consumed, and a
  // short array once its ']' is consumed: the position is just past them.
  Error MissingField(std::string_view name);
  // Positioned after the repeated key and the white space that follows it:
  // a key is judged before its ':' is read.
  Error DuplicateField(std::string_view name);
  Error Custom(std::string_view message);

  // "integer `5`", "floating point `1.5`" ...: how a number is named in errors.
  static std::string DescribeNumber(const Number& n);

 private:
  int PeekChar() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void SkipWhitespace();
  Error ErrorAt(std::string_view message, size_t offset) const;
  Error PeekError(std::string_view message) const;  // at the character not yet consumed
  Error ConsumedError(std::string_view message) const { return ErrorAt(message, pos_); }
  size_t after_key_ = 0;  // past the last key read by NextKey and its white space
  Result<std::string> ParseString();  // at the opening quote
  Result<Number> ParseNumber();       // at '-' or a digit
  Status ParseIdent(std::string_view rest);
  Status Descend();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  // Whether the container at each depth has yielded no element yet.
  std::array<bool, kMaxDepth + 2> first_{};
};

}  // namespace ostrel::json

#endif  // OSTREL_JSON_READER_H
