// JSON record decoding: object and array forms, strictness of field types,
// repeated and missing keys, trailing values, syntax errors with positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "json-lib/src/record.h"

namespace ostrel::json {
namespace {

// An absent key and an explicit null both leave the optional empty.
struct Kind {
  std::optional<std::string> kind;
};
// Without the third spec argument, the array form must hold exactly as many elements as there are
// fields, so a second element is refused.
const RecordSpec<Kind> kKind{"Kind", {MakeField("kind", &Kind::kind)}};

// All four fields are required and may be given as an object or as a four-element array in spec
// order.
struct CurvePoint {
  float threshold, sensitivity, recall, far;
};
const RecordSpec<CurvePoint> kPoint{"CurvePoint",
                                    {MakeField("threshold", &CurvePoint::threshold),
                                     MakeField("sensitivity", &CurvePoint::sensitivity),
                                     MakeField("recall", &CurvePoint::recall), MakeField("far", &CurvePoint::far)}};

// One field of each supported C++ type, to check how strictly JSON values are matched to the field
// type. Only note may be absent.
struct Mixed {
  std::string name;
  int32_t count = 0;
  uint32_t size = 0;
  bool flag = false;
  float gain = 0;
  std::optional<std::string> note;
};
const RecordSpec<Mixed> kMixed{"Mixed",
                               {MakeField("name", &Mixed::name), MakeField("count", &Mixed::count),
                                MakeField("size", &Mixed::size), MakeField("flag", &Mixed::flag),
                                MakeField("gain", &Mixed::gain), MakeField("note", &Mixed::note)}};


// Maps success to "<ok>", so a case that should fail shows the mismatch in EXPECT_EQ instead of
// throwing.
template <class T>
std::string ErrorOf(const Result<T>& r) { return r.ok() ? std::string("<ok>") : r.error().message(); }

// Unknown keys are skipped together with any nested value, and keys are case sensitive, so "Kind"
// is ignored. Escapes, including a surrogate pair, are decoded to UTF-8 in the field.
TEST(JsonKind, AcceptedForms) {
  const struct { const char* text; std::optional<std::string> kind; } cases[] = {
      {R"({"kind": "personal"})", "personal"},
      {R"({})", std::nullopt},
      {R"({"kind": null})", std::nullopt},
      {R"(["universal"])", "universal"},
      {R"([null])", std::nullopt},
      {" \t\r\n{\"other\": {\"deep\": [1, {\"x\": null}, \"s\"]}, \"kind\": \"a\\\"b\"}\n", "a\"b"},
      {R"({"kind": "\u00e9\ud83d\ude00\n\/"})", "\xc3\xa9\xf0\x9f\x98\x80\n/"},
      {R"({"Kind": 5, "kind": "x"})", "x"},
  };
  for (const auto& c : cases) {
    auto r = ParseRecord(c.text, kKind);
    // ASSERT, because reading value() of a failed result would be invalid.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r.value().kind, c.kind) << c.text;
  }
}

// Positions count lines and columns from 1 and point at the last character read, and empty input
// gives column 0. For the repeated key, "kind" ends at column 28, so the duplicate is reported at
// the key's closing quote, before its ':'.
TEST(JsonKind, RefusedForms) {
  const struct { const char* text; const char* error; } cases[] = {
      {"[]", "invalid length 0, expected struct Kind with 1 element at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct Kind at line 1 column 1"},
      {"\"universal\"", "invalid type: string \"universal\", expected struct Kind at line 1 column 11"},
      {"null", "invalid type: null, expected struct Kind at line 1 column 4"},
      {R"({"kind": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"kind": true})", "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {R"({"kind": ["a"]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"kind": "universal", "kind": "personal"})", "duplicate field `kind` at line 1 column 28"},
      {"{\"kind\": \"universal\"}\n{\"kind\": \"universal\"}", "trailing characters at line 2 column 1"},
      {R"({"kind": "universal"} x)", "trailing characters at line 1 column 23"},
      {R"(["universal", "personal"])", "trailing characters at line 1 column 15"},
      {R"(["universal",])", "trailing comma at line 1 column 14"},
      {R"({"kind": "universal",})", "trailing comma at line 1 column 22"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"kind": "universal")", "EOF while parsing an object at line 1 column 20"},
      {R"({"kind" "universal"})", "expected `:` at line 1 column 9"},
      {R"({"kind": "a" "b"})", "expected `,` or `}` at line 1 column 14"},
      {R"({kind: 1})", "key must be a string at line 1 column 2"},
      {R"({"kind": "ab)", "EOF while parsing a string at line 1 column 12"},
      {"{\"kind\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {R"({"kind": "\q"})", "invalid escape at line 1 column 12"},
      {R"({"kind": "\ud83d"})", "unexpected end of hex escape at line 1 column 16"},
      {R"({"kind": "\ude00"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {"{\"kind\": \"\xff\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"x": tru})", "expected ident at line 1 column 10"},
      {R"({"x": -})", "invalid number at line 1 column 8"},
      {R"({"x": 01})", "invalid number at line 1 column 8"},
      {R"({"x": 1.})", "invalid number at line 1 column 9"},
      {R"({"x": 1e400})", "number out of range at line 1 column 11"},
      {R"({"x": @})", "expected value at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(ParseRecord(c.text, kKind)), c.error) << c.text;
}

// The object plus 200 arrays goes past the depth limit, while the object plus 100 arrays stays
// within it.
TEST(JsonKind, NestingIsLimited) {
  std::string deep = "{\"x\": ";
  for (int i = 0; i < 200; ++i) deep += '[';
  for (int i = 0; i < 200; ++i) deep += ']';
  deep += "}";
  // Only the text is checked, not the position that follows it.
  EXPECT_NE(ErrorOf(ParseRecord(deep, kKind)).find("recursion limit exceeded"), std::string::npos);
  std::string ok = "{\"x\": ";
  for (int i = 0; i < 100; ++i) ok += '[';
  for (int i = 0; i < 100; ++i) ok += ']';
  ok += "}";
  EXPECT_TRUE(ParseRecord(ok, kKind).ok());
}

TEST(JsonFields, TypesAndRanges) {
  // The %s slots receive raw JSON text, so one case can put a string, null or a bad number into
  // any field.
  const char* base = R"({"name": "n", "count": %s, "size": %s, "flag": %s, "gain": %s})";
  // Integer fields refuse any number written with a fraction or exponent, even an integral one
  // such as 13.0, -0 or 1e2 (reported as 100.0). Out-of-range integers are named with their value.
  const struct { const char *count, *size, *flag, *gain, *error; } cases[] = {
      {"-2147483648", "4294967295", "true", "25", nullptr},
      {"2147483647", "0", "false", "-1.5e3", nullptr},
      {"13.0", "1", "true", "1", "invalid type: floating point `13.0`, expected i32"},
      {"2147483648", "1", "true", "1", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "1", "true", "1", "invalid value: integer `-2147483649`, expected i32"},
      {"1", "-1", "true", "1", "invalid value: integer `-1`, expected u32"},
      {"1", "4294967296", "true", "1", "invalid value: integer `4294967296`, expected u32"},
      {"1", "-0", "true", "1", "invalid type: floating point `-0.0`, expected u32"},
      {"1", "1e2", "true", "1", "invalid type: floating point `100.0`, expected u32"},
      {"1", "1", "1", "1", "invalid type: integer `1`, expected a boolean"},
      {"1", "1", "true", "\"1\"", "invalid type: string \"1\", expected f32"},
      {"1", "1", "true", "null", "invalid type: null, expected f32"},
  };
  for (const auto& c : cases) {
    // 512 bytes holds the template with the longest case.
    char text[512];
    std::snprintf(text, sizeof text, base, c.count, c.size, c.flag, c.gain);
    auto r = ParseRecord(text, kMixed);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << text << ": " << ErrorOf(r);
    } else {
      // Only the prefix is compared, because these expected texts omit the position.
      EXPECT_EQ(ErrorOf(r).substr(0, std::string(c.error).size()), c.error) << text;
    }
  }
  auto r = ParseRecord(R"({"name":"n","count":-7,"size":9,"flag":true,"gain":0.97})", kMixed);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().count, -7);
  EXPECT_EQ(r.value().size, 9u);
  EXPECT_FLOAT_EQ(r.value().gain, 0.97f);
  // The optional note was not given and stays empty without an error.
  EXPECT_FALSE(r.value().note.has_value());
}

// Narrowing a finite double outside the float range gives a signed infinity instead of an error.
// The float maximum survives exactly.
TEST(JsonFields, FloatNarrowing) {
  EXPECT_EQ(NarrowToF32(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(NarrowToF32(-1e39), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(NarrowToF32(3.4028234e38), 3.4028234e38f);
  EXPECT_EQ(NarrowToF32(16000.7), 16000.7f);
  // 1e-400 is accepted and reads as 0, while 1e400 in the refusal table is "number out of range".
  auto r = ParseRecord(R"({"name":"n","count":1,"size":1,"flag":true,"gain":1e-400})", kMixed);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().gain, 0.0f);
}

// A missing field is reported at the closing '}' or ']'. Fields are checked in spec order, so
// {"far": 1} names threshold first.
TEST(JsonRecords, MissingAndShortArrays) {
  const struct { const char* text; const char* error; } cases[] = {
      {R"({"threshold": 1, "sensitivity": 0, "recall": 0})", "missing field `far` at line 1 column 47"},
      {R"({"far": 1})", "missing field `threshold` at line 1 column 10"},
      // The position lies just past the closing '}' or ']' (white space before
      // it counts), and a repeated key is judged before its ':'.
      {"{\"far\": 1\n  }", "missing field `threshold` at line 2 column 3"},
      {"[1, 2, 3 ]", "invalid length 3, expected struct CurvePoint with 4 elements at line 1 column 10"},
      {R"({"far": 1, "far" : 2})", "duplicate field `far` at line 1 column 17"},
      {R"({"far": 1, "far" 2})", "duplicate field `far` at line 1 column 17"},
      {R"({"far": 1, "x" 2})", "expected `:` at line 1 column 16"},
      {R"({"far" 1})", "expected `:` at line 1 column 8"},
      {R"({"far")", "EOF while parsing an object at line 1 column 6"},
      {"[1, 2, 3]", "invalid length 3, expected struct CurvePoint with 4 elements at line 1 column 9"},
      {"[1, 2, 3, 4, 5]", "trailing characters at line 1 column 14"},
      {"1.5", "invalid type: floating point `1.5`, expected struct CurvePoint at line 1 column 3"},
      {R"({"threshold": 1, "sensitivity": 0, "recall": 0, "far": 0, "far": 0})",
       "duplicate field `far` at line 1 column 63"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(ParseRecord(c.text, kPoint)), c.error) << c.text;

  // The array form fills fields in spec order, and integers are accepted for float fields.
  auto p = ParseRecord("[0.5, 0.25, 1, 2]", kPoint);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value().threshold, 0.5f);
  EXPECT_EQ(p.value().far, 2.0f);
}

// Each element of the outer array may take either form, and an unknown key such as "extra" is
// skipped with its nested value.
TEST(JsonRecords, ArrayOfRecords) {
  auto points = ParseRecordArray(
      R"([{"threshold": 0.9, "sensitivity": 0, "recall": 0, "far": 0, "extra": {"a": [1]}},
          [0.1, 1, 0, 0]])",
      kPoint);
  ASSERT_TRUE(points.ok()) << points.error().message();
  ASSERT_EQ(points.value().size(), 2u);
  EXPECT_EQ(points.value()[1].sensitivity, 1.0f);
  // An empty outer array is accepted and gives no records.
  EXPECT_TRUE(ParseRecordArray("[]", kPoint).ok());
  // A wrong outer type is reported at column 0, before any element is read.
  EXPECT_EQ(ErrorOf(ParseRecordArray("{}", kPoint)), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(ErrorOf(ParseRecordArray("[[1,2]]", kPoint)),
            "invalid length 2, expected struct CurvePoint with 4 elements at line 1 column 6");
}

// The kind heads every model's record: in array form it is the first element
// and the rest (a whole personal configuration) is skipped, not refused.
TEST(JsonRecords, AHeadRecordSkipsTheRestOfAnArray) {
  // The third spec argument, true, lets array elements beyond the declared fields be skipped. They
  // are still parsed, so a trailing comma or trailing text is still refused.
  const RecordSpec<Kind> head{"Kind", {MakeField("kind", &Kind::kind)}, true};
  const struct {
    const char* text;
    std::string result;  // the kind, or the error
  } cases[] = {
      {R"(["personal", "hey", 16000, {"a": [1, 2]}, null, true])", "personal"},
      {R"(["universal"])", "universal"},
      {R"({"kind": "personal", "shift": 5})", "personal"},
      {"[]", "invalid length 0, expected struct Kind with 1 element at line 1 column 2"},
      {R"(["personal", ])", "trailing comma at line 1 column 14"},
      {R"(["personal", 1] 2)", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto r = ParseRecord(c.text, head);
    EXPECT_EQ(r.ok() ? r.value().kind.value_or("<none>") : ErrorOf(r), c.result) << c.text;
  }
}

TEST(JsonFiles, ReadsFilesAndReportsOsErrors) {
  // The process id in the directory name keeps runs of this test from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("ostrel_json_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json") << R"({"kind": "personal"})";
  auto k = ReadRecordFile(dir / "config.json", kKind);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k.value().kind, "personal");
  // A missing file yields only the OS error text.
  EXPECT_EQ(ErrorOf(ReadRecordFile(dir / "missing.json", kKind)), "No such file or directory (os error 2)");
  // A path that exists but is a directory is refused, with the path quoted.
  EXPECT_EQ(ErrorOf(ReadRecordFile(dir, kKind)), "\"" + dir.string() + "\" is not a regular file");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::json
