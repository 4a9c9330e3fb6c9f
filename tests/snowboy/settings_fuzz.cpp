// The stand-in Snowboy library's readers on arbitrary text: the first byte
// picks the reader, the rest is the file or list text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  switch (data[0] % 3) {
    case 0: {
      snowboy_standin::ResourceSettings r;
      snowboy_standin::ParseResource(text, &r, &error);
      break;
    }
    case 1: {
      snowboy_standin::ModelSettings m;
      snowboy_standin::ParseModel(text, "dir", &m, &error);
      break;
    }
    default: {
      std::vector<double> values;
      snowboy_standin::ParseSensitivities(text, snowboy_standin::SplitList(text).size(), &values, &error);
      snowboy_standin::ParseSensitivities(text, 2, &values, &error);
      break;
    }
  }
  return 0;
}
