// Fuzz target: any bytes through the record decoder (object, array and
// array-of-records forms) must give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json-lib/src/record.h"

namespace {

struct Sample {
  std::optional<std::string> kind;
  std::string name;
  int32_t count = 0;
  uint32_t size = 0;
  bool flag = false;
  float gain = 0;
};

const ostrel::json::RecordSpec<Sample>& Spec() {
  using ostrel::json::MakeField;
  static const ostrel::json::RecordSpec<Sample> spec{
      "Sample",
      {MakeField("kind", &Sample::kind), MakeField("name", &Sample::name), MakeField("count", &Sample::count),
       MakeField("size", &Sample::size), MakeField("flag", &Sample::flag), MakeField("gain", &Sample::gain)}};
  return spec;
}

// A record read from the head of a longer one: the rest of an array skipped.
struct Head {
  std::optional<std::string> kind;
};
const ostrel::json::RecordSpec<Head> kHead{"Head", {ostrel::json::MakeField("kind", &Head::kind)}, true};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto one = ostrel::json::ParseRecord(text, Spec());
  auto many = ostrel::json::ParseRecordArray(text, Spec());
  auto head = ostrel::json::ParseRecord(text, kHead);
  auto skipped = ostrel::json::ParseDocument(text, [](ostrel::json::Reader& r) { return r.SkipValue(); });
  (void)one;
  (void)many;
  (void)head;
  (void)skipped;
  return 0;
}
