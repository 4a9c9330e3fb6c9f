/*
 * Turns values pulled from a Reader into C++ destinations. Each ReadValue overload asks the reader
 * for one kind and converts it, refusing numbers that do not fit with the reader's positioned
 * errors. The struct expectation helpers build the texts decoders pass as `expected`.
 * ReadWholeFile loads a file's text, under a size limit, for a Reader to parse.
 */
#include "json-lib/src/record.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "ostrel-hotword-lib/src/errors/text_format.h"
#include "ostrel-hotword-lib/src/files/regular_file.h"

namespace ostrel::json {

// Values from kOverflow upward round to infinity as an f32 would; they are handled before the
// cast, so the cast only sees values that round to a finite float.
float NarrowToF32(double value) {
  // Halfway between FLT_MAX and the next power of two: from there on the
  // nearest f32 is infinity.
  constexpr double kOverflow = 3.4028235677973366e38;  // 2^128 - 2^103
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

Status ReadValue(Reader& reader, std::string& out) {
  OSTREL_TRY_ASSIGN(out, reader.ReadString("a string"));
  return Ok();
}

// A null resets out; any other value must be a string.
Status ReadValue(Reader& reader, std::optional<std::string>& out) {
  OSTREL_TRY_ASSIGN(bool is_null, reader.ReadNullIfPresent());
  if (is_null) {
    out.reset();
    return Ok();
  }
  OSTREL_TRY_ASSIGN(out, reader.ReadString("a string"));
  return Ok();
}

Status ReadValue(Reader& reader, float& out) {
  OSTREL_TRY_ASSIGN(Number n, reader.ReadNumber("f32"));
  switch (n.kind) {
    case Number::Kind::kUnsigned: out = static_cast<float>(n.u); break;
    case Number::Kind::kSigned: out = static_cast<float>(n.i); break;
    case Number::Kind::kFloat: out = NarrowToF32(n.f); break;
  }
  return Ok();
}

namespace {

// Floats are refused even when whole, such as 5.0 for an i32. For u32 the minimum is 0 and every
// kSigned value is negative, so -1 fails with "invalid value: integer `-1`, expected u32". An
// unsigned 2147483648 fails the same way for i32.
template <class Int>
Status ReadInteger(Reader& reader, Int& out, std::string_view name) {
  OSTREL_TRY_ASSIGN(Number n, reader.ReadNumber(name));
  switch (n.kind) {
    case Number::Kind::kFloat:
      return reader.Custom("invalid type: " + Reader::DescribeNumber(n) + ", expected " + std::string(name));
    case Number::Kind::kUnsigned:
      if (n.u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return reader.InvalidValue(n, name);
      out = static_cast<Int>(n.u);
      return Ok();
    case Number::Kind::kSigned:
      if (n.i < static_cast<int64_t>(std::numeric_limits<Int>::min())) return reader.InvalidValue(n, name);
      out = static_cast<Int>(n.i);
      return Ok();
  }
  return Ok();
}

}  // namespace

Status ReadValue(Reader& reader, int32_t& out) { return ReadInteger(reader, out, "i32"); }
Status ReadValue(Reader& reader, uint32_t& out) { return ReadInteger(reader, out, "u32"); }

Status ReadValue(Reader& reader, bool& out) {
  OSTREL_TRY_ASSIGN(out, reader.ReadBool("a boolean"));
  return Ok();
}

std::string StructExpectation(std::string_view name) { return "struct " + std::string(name); }

// Gives "struct Kind with 1 element" or "struct Kind with 3 elements".
std::string StructLengthExpectation(std::string_view name, size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes) {
  OSTREL_TRY_ASSIGN(const File file, OpenRegularFile(path));
  std::string text;
  char buf[65536];
  while (true) {
    const size_t n = std::fread(buf, 1, sizeof buf, file.get());
    // text.size() never exceeds max_bytes, so the subtraction cannot wrap; a file of exactly
    // max_bytes is accepted.
    if (n > max_bytes - text.size()) {
      return Error("File larger than the limit of " + std::to_string(max_bytes) + " bytes");
    }
    text.append(buf, n);
    // A read shorter than the buffer means end of file or an error, and ferror tells them apart. A
    // file whose size is a multiple of the buffer ends with one read of zero bytes.
    if (n < sizeof buf) {
      if (std::ferror(file.get())) return OsError(errno != 0 ? errno : EIO);
      break;
    }
  }
  return text;
}

}  // namespace ostrel::json
