// Decoding of the JSON records of a model directory through a field table.
//
// A record is accepted as an object (keys matched exactly; unknown keys are
// skipped with their value; a repeated key fails with "duplicate field `k`";
// after the object the first missing required field in declaration order
// fails with "missing field `k`") or as an array of the fields in declaration
// order (too few elements: "invalid length N, expected struct R with M
// elements"; too many: the trailing-characters error). Anything else fails
// with the invalid-type error naming "struct R".
//
// Field types and what they accept:
//   std::string                 a JSON string                  ("a string")
//   std::optional<std::string>  a string or null; may be missing
//   float                       any number, narrowed to f32    ("f32")
//   int32_t / uint32_t          an integer in range            ("i32" / "u32")
//   bool                        true or false                  ("a boolean")
//
// Example:
//   struct Kind { std::optional<std::string> kind; };
//   const RecordSpec<Kind> kKindSpec{"Kind", {MakeField("kind", &Kind::kind)}};
//   Result<Kind> k = ReadRecordFile(dir / "config.json", kKindSpec);
//
// Specs are immutable after construction and may be shared between threads.
#ifndef OSTREL_JSON_RECORD_H
#define OSTREL_JSON_RECORD_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <cantorix/ostrel_hotword.h>

#include "json-lib/src/reader.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::json {

// Value readers for the field types above.
Status ReadValue(Reader& reader, std::string& out);
Status ReadValue(Reader& reader, std::optional<std::string>& out);
Status ReadValue(Reader& reader, float& out);
Status ReadValue(Reader& reader, int32_t& out);
Status ReadValue(Reader& reader, uint32_t& out);
Status ReadValue(Reader& reader, bool& out);

// Narrows a double to f32 with round-to-nearest; values beyond the f32 range
// become infinities (a plain cast of such values is undefined in C++).
float NarrowToF32(double value);

template <class R>
struct Field {
  std::string_view name;
  bool required = true;
  std::function<Status(Reader&, R&)> read;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A field stored in `member`; std::optional members may be missing.
template <class R, class T>
Field<R> MakeField(std::string_view name, T R::*member) {
  return Field<R>{name, !IsOptional<T>::value,
                  [member](Reader& reader, R& record) { return ReadValue(reader, record.*member); }};
}

template <class R>
struct RecordSpec {
  std::string_view name;  // "Kind" -> errors say "struct Kind"
  std::vector<Field<R>> fields;
  // For a record read from the head of a longer one (the kind of a model,
  // whose config.json holds the whole model's record): in array form the
  // elements after its own fields are skipped instead of refused.
  bool leading_fields_only = false;
};

std::string StructExpectation(std::string_view name);
std::string StructLengthExpectation(std::string_view name, size_t fields);

// Reads one record at the reader's position.
template <class R>
Result<R> ReadRecord(Reader& reader, const RecordSpec<R>& spec) {
  R record{};
  const Next next = reader.Peek();
  if (next == Next::kArray) {
    OSTREL_TRY(reader.EnterArray());
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      OSTREL_TRY_ASSIGN(bool more, reader.NextElement());
      if (!more) {
        OSTREL_TRY(reader.EndArray());  // the ']' NextElement saw
        return reader.InvalidLength(i, StructLengthExpectation(spec.name, spec.fields.size()));
      }
      OSTREL_TRY(spec.fields[i].read(reader, record));
    }
    while (spec.leading_fields_only) {
      OSTREL_TRY_ASSIGN(bool more, reader.NextElement());
      if (!more) break;
      OSTREL_TRY(reader.SkipValue());
    }
    OSTREL_TRY(reader.EndArray());
    return record;
  }
  if (next != Next::kObject) return reader.InvalidType(StructExpectation(spec.name));
  OSTREL_TRY(reader.EnterObject());
  std::vector<bool> seen(spec.fields.size(), false);
  while (true) {
    OSTREL_TRY_ASSIGN(std::optional<std::string> key, reader.NextKey());
    if (!key) break;
    size_t index = spec.fields.size();
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].name == *key) {
        index = i;
        break;
      }
    }
    if (index == spec.fields.size()) {
      OSTREL_TRY(reader.ObjectColon());
      OSTREL_TRY(reader.SkipValue());
      continue;
    }
    if (seen[index]) return reader.DuplicateField(spec.fields[index].name);
    seen[index] = true;
    OSTREL_TRY(reader.ObjectColon());
    OSTREL_TRY(spec.fields[index].read(reader, record));
  }
  OSTREL_TRY(reader.EndObject());  // the '}' NextKey saw
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    if (!seen[i] && spec.fields[i].required) return reader.MissingField(spec.fields[i].name);
  }
  return record;
}

// Reads an array of elements with `read_element` (anything else: the
// invalid-type error naming "a sequence").
template <class T, class F>
Result<std::vector<T>> ReadSequence(Reader& reader, F read_element) {
  if (reader.Peek() != Next::kArray) return reader.InvalidType("a sequence");
  OSTREL_TRY(reader.EnterArray());
  std::vector<T> items;
  while (true) {
    OSTREL_TRY_ASSIGN(bool more, reader.NextElement());
    if (!more) break;
    OSTREL_TRY_ASSIGN(T item, read_element(reader));
    items.push_back(std::move(item));
  }
  OSTREL_TRY(reader.EndArray());
  return items;
}

// Decodes a whole text as one value read by `read_value`; only white space may
// follow it.
template <class F>
auto ParseDocument(std::string_view text, F read_value) -> decltype(read_value(std::declval<Reader&>())) {
  Reader reader(text);
  auto value = read_value(reader);
  if (!value.ok()) return value;
  OSTREL_TRY(reader.Finish());
  return value;
}

template <class R>
Result<R> ParseRecord(std::string_view text, const RecordSpec<R>& spec) {
  return ParseDocument(text, [&spec](Reader& r) { return ReadRecord(r, spec); });
}

template <class R>
Result<std::vector<R>> ParseRecordArray(std::string_view text, const RecordSpec<R>& spec) {
  return ParseDocument(text, [&spec](Reader& r) {
    return ReadSequence<R>(r, [&spec](Reader& rr) { return ReadRecord(rr, spec); });
  });
}

// The whole content of a regular file of at most max_bytes; opening or
// reading failures are the operating system's error ("No such file or
// directory (os error 2)"), without the path; anything but a regular file
// fails as OpenRegularFile says, with the path. A longer file (or an endless one, such as a
// device) fails with "File larger than the limit of <max_bytes> bytes" once
// that many bytes were read, never holding more.
Result<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes);

// ReadWholeFile (within OSTREL_HOTWORD_MAX_JSON_FILE_BYTES) then ParseRecord /
// ParseRecordArray. Errors are the OS error or the reader's error, without
// context; callers add ConfigLoadError.
template <class R>
Result<R> ReadRecordFile(const std::filesystem::path& path, const RecordSpec<R>& spec) {
  OSTREL_TRY_ASSIGN(std::string text, ReadWholeFile(path, OSTREL_HOTWORD_MAX_JSON_FILE_BYTES));
  return ParseRecord(text, spec);
}

template <class R>
Result<std::vector<R>> ReadRecordArrayFile(const std::filesystem::path& path, const RecordSpec<R>& spec) {
  OSTREL_TRY_ASSIGN(std::string text, ReadWholeFile(path, OSTREL_HOTWORD_MAX_JSON_FILE_BYTES));
  return ParseRecordArray(text, spec);
}

}  // namespace ostrel::json

#endif  // OSTREL_JSON_RECORD_H
