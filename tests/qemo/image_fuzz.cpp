// Untrusted parameter images: the container parser, both engine passes and a
// few frames must never read or write out of bounds, whatever the bytes.
#include <cantorix/qemoug.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "context.h"
#include "param_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The byte count is halved and rounded down, so a trailing odd byte is dropped. The words take
  // the host's byte order through memcpy. Empty input gives n = 0, and every call below still sees
  // it.
  std::vector<int16_t> words(size / 2);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 2);
  const int32_t n = static_cast<int32_t>(words.size());
  qemo::BlockTable table;
  // The checksum check runs only on a directory that parses. Its result is thrown away, since the
  // call is there only to be exercised.
  if (qemo::parse_param_directory(words.data(), n, &table).code == QEMOUG_OK) {
    (void)qemo::check_param_crc(words.data());
  }
  // The fuzzer cannot forge checksums: reseal valid containers so that the
  // allocation pass and the frames see the mutated blocks.
  if (qemo::image_length_ok(words.data(), n)) {
    // Word 3 is read unsigned as the length in words. The checksum covers the len - 5 words from
    // index 4 to len - 2 and is written into the last word, len - 1.
    const int32_t len = static_cast<uint16_t>(words[3]);
    words[len - 1] = static_cast<int16_t>(qemo::crc16_words(words.data() + 4, len - 5));
  }
  std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
  qemoug_region regions[2] = {};
  qemoug_status st;
  qemoug_get_mem_size(&st, words.data(), n, regions, hook.data());
  // A refusal, or a request above 8 MiB, ends the case before anything is allocated. Only region 0
  // ever receives memory.
  if (st.code != QEMOUG_OK || regions[0].size > (8 << 20)) return 0;
  void* memory = std::malloc(static_cast<size_t>(regions[0].size));
  regions[0].base = memory;
  qemoug_init(&st, words.data(), n, regions);
  if (st.code == QEMOUG_OK) {
    // The frame buffers are sized from the context that init wrote at the start of region 0.
    const auto* ctx = static_cast<const qemoug_context*>(regions[0].base);
    std::vector<int16_t> mic(static_cast<size_t>(ctx->mics) * ctx->hop, 1000);
    std::vector<int16_t> ref(static_cast<size_t>(ctx->references) * ctx->hop, -1000);
    std::vector<int16_t> out(static_cast<size_t>(ctx->outputs) * ctx->hop);
    std::vector<int16_t> a(qemo::kMaxOutputs), b(qemo::kMaxOutputs), c(qemo::kMaxOutputs), d(qemo::kMaxOutputs);
    // Each of the three frames drives every frame-level entry point in turn, beammux twice in a
    // row, all writing into the one out buffer.
    for (int frame = 0; frame < 3; ++frame) {
      qemoug_bli_bkg_freeze(&st, regions, 800);
      qemoug_process_multibeam(&st, regions, mic.data(), ref.data(), out.data());
      qemoug_process_beammux(&st, regions, mic.data(), ref.data(), out.data());
      qemoug_process_beammux(&st, regions, mic.data(), ref.data(), out.data());
      qemoug_bli_get(&st, regions, a.data(), b.data(), c.data(), d.data());
      qemoug_get_bli_peak(regions, a.data());
      (void)qemoug_get_beammux_chan(regions);
      (void)qemoug_get_beammux_chan_real(regions);
    }
  }
  // Reached whether or not init succeeded, so the block from malloc is always released.
  std::free(memory);
  return 0;
}
