// Fuzz target: any bytes as a WAV file must give a header error or a reader
// whose samples can be read to the end, never a crash or a huge allocation.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio-lib/src/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size == 0 ? 1 : size, "rb");
  if (f == nullptr) return 0;
  if (size == 0) std::fgetc(f);  // fmemopen needs a non-empty buffer
  auto reader = ostrel::audio::WavReader::read_header(ostrel::audio::File(f));
  if (!reader.ok()) return 0;
  std::vector<int16_t> piece(1024);
  for (int i = 0; i < 10000; ++i) {
    auto n = reader.value().read_i16(piece);
    if (!n.ok() || n.value() == 0) break;
  }
  return 0;
}
