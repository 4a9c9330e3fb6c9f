// Reading the 21 personal keys from "config.json": object and array forms,
// and the failures wrapped in " unable to read file <path>".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/errors/text_format.h"
#include "ostrel-hotword-lib/src/personal/personal_parameters.h"
#include "tests/hotword-personal/personal_model_fixture.h"

namespace ostrel::personal {
namespace {

using personal_fixture::PersonalConfig;
using personal_fixture::TempDir;

// The object and array forms must read to the same values. The object form carries unknown keys,
// including a nested "kind" that must not clash with the top-level one. The array form lists the
// values by position, with trailing whitespace. A num_mfcc of -3 and a band_radius of 4294967295
// (the largest 32-bit unsigned value) are both accepted here, so reading applies no range rules
// beyond each field's type.
TEST(PersonalParameters, ObjectWithExtraKeysAndArrayFormReadAlike) {
  TempDir dir("params");
  PersonalConfig config;
  config.Set("shift", "7").Set("band_radius", "4294967295").Set("num_mfcc", "-3");
  // The closing brace is cut off (size - 1) so that two extra keys can be appended before a new
  // closing brace.
  personal_fixture::WriteText(dir.path() / "config.json",
                              config.ObjectJson().substr(0, config.ObjectJson().size() - 1) +
                                  ", \"extra\": {\"nested\": [1, {\"kind\": 2}]}, \"other\": null}");
  Result<RawPersonalModelParameters> from_object = ReadPersonalParameters(dir.path());
  ASSERT_TRUE(from_object.ok()) << from_object.error().Pretty();
  // The array form has no keys, so each value is matched by its position; the order of
  // PersonalConfig::entries must follow the field order of the record.
  personal_fixture::WriteText(dir.path() / "config.json", config.ArrayJson() + " \n\t");
  Result<RawPersonalModelParameters> from_array = ReadPersonalParameters(dir.path());
  ASSERT_TRUE(from_array.ok()) << from_array.error().Pretty();
  for (const RawPersonalModelParameters* p : {&from_object.value(), &from_array.value()}) {
    EXPECT_EQ("personal", p->kind);
    EXPECT_EQ("hey_test", p->hotword_key);
    EXPECT_EQ(16000.0f, p->sample_rate);
    EXPECT_EQ(25.0f, p->frame_length_ms);
    EXPECT_EQ(-3, p->num_mfcc);
    EXPECT_EQ("povey", p->window_type);
    EXPECT_FALSE(p->use_energy);
    EXPECT_TRUE(p->raw_energy);
    EXPECT_EQ(0.97f, p->preemphasis_coefficient);
    EXPECT_EQ(7u, p->shift);
    EXPECT_EQ(100u, p->window_size);
    EXPECT_EQ(0.22f, p->dtw_ref);
    EXPECT_EQ(1u, p->from_mfcc);
    EXPECT_EQ(13u, p->to_mfcc);
    EXPECT_EQ(4294967295u, p->band_radius);
  }
}

// One malformed configuration: a label for the trace, the file text, and the prefix that the
// nested cause message must start with.
struct BadConfig {
  const char* name;
  std::string json;
  std::string cause_starts_with;
};

// Every failure gives the same outer message, which names only the quoted path; the parser's
// explanation is carried in the cause.
TEST(PersonalParameters, FailuresNameTheFileAndTheCause) {
  TempDir dir("params-bad");
  const std::vector<BadConfig> table = {
      {"missing key", PersonalConfig().Remove("band_radius").ObjectJson(), "missing field `band_radius`"},
      {"repeated key",
       PersonalConfig().ObjectJson().substr(0, PersonalConfig().ObjectJson().size() - 1) + ", \"shift\": 3}",
       "duplicate field `shift`"},
      {"array of 20", [] {
         PersonalConfig c;
         // Dropping the last entry (band_radius) leaves 20 values, one short of the 21 the record
         // needs.
         c.entries.pop_back();
         return c.ArrayJson();
       }(),
       "invalid length 20, expected struct RawPersonalModelParameters with 21 elements"},
      {"not a record", "12", "invalid type: integer `12`, expected struct RawPersonalModelParameters"},
      {"negative shift", PersonalConfig().Set("shift", "-1").ObjectJson(), "invalid value: integer `-1`"},
      {"shift beyond 32 bits", PersonalConfig().Set("shift", "4294967296").ObjectJson(),
       "invalid value: integer `4294967296`"},
      {"window_size missing", PersonalConfig().Remove("window_size").ObjectJson(), "missing field `window_size`"},
      {"num_mfcc not an integer", PersonalConfig().Set("num_mfcc", "13.0").ObjectJson(), "invalid type"},
      {"string as float", PersonalConfig().Set("dtw_ref", "\"0.2\"").ObjectJson(), "invalid type: string"},
      {"trailing value", PersonalConfig().ObjectJson() + " {}", "trailing characters"},
  };
  // The expected path is quoted in the same form the error message uses, so it can be compared as
  // a whole string.
  const std::string path = DebugQuoted(dir.path() / "config.json");
  for (const BadConfig& c : table) {
    SCOPED_TRACE(c.name);
    personal_fixture::WriteText(dir.path() / "config.json", c.json);
    Result<RawPersonalModelParameters> p = ReadPersonalParameters(dir.path());
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(" unable to read file " + path, p.error().message());
    ASSERT_NE(nullptr, p.error().cause());
    // rfind(prefix, 0) returns 0 only when the message starts with the prefix, and npos otherwise.
    EXPECT_EQ(0u, p.error().cause()->message().rfind(c.cause_starts_with, 0)) << p.error().cause()->message();
  }
  // With the file gone the open itself fails, and Pretty() prints the outer message, then the
  // operating system error as a "caused by" line, ending in a newline.
  std::filesystem::remove(dir.path() / "config.json");
  Result<RawPersonalModelParameters> missing = ReadPersonalParameters(dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(" unable to read file " + path + "\n -> caused by: No such file or directory (os error 2)\n",
            missing.error().Pretty());
}

}  // namespace
}  // namespace ostrel::personal
