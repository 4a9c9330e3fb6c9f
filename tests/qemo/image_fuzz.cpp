// Untrusted parameter images: the container parser and (once the engine's
// passes exist) sizing and initialisation must never read or write out of
// bounds, whatever the bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "param_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int16_t> words(size / 2);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 2);
  const int32_t n = static_cast<int32_t>(words.size());
  qemo::BlockTable table;
  const qemoug_status st = qemo::parse_param_directory(words.data(), n, &table);
  if (st.code == QEMOUG_OK) {
    (void)qemo::check_param_crc(words.data());
    for (const qemo::BlockRef& b : table.block) {
      for (int32_t i = 0; i < b.available; ++i) (void)b.at(i);
    }
  }
  return 0;
}
