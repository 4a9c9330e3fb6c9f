// The beam modules' image blocks under attack: a shipped image whose
// beamformer (reference beams included), suppressor, post-processor,
// noise-suppressor, level, multiplexer, gain-control and echo-canceller words
// are overwritten by the fuzzer (the container stays valid and sealed, so
// every edit reaches the module initialisations). Both passes, a few frames
// and every readout must stay inside the memory the sizing pass asked for.
// The playback reference is noise, so the echo canceller adapts. Four frames
// reach every init-time and per-frame path (the freeze comes between them,
// the canceller updates its filters); more frames only repeat them and slow
// the search down.
//
// Input: byte 0 picks the image; then records of 4 bytes: block selector,
// word index, 16-bit value (little-endian).
#include <cantorix/qemoug.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "context.h"
#include "image_builder.h"

namespace {

bool is_beam_block(int16_t id) {
  return (id >= 2 && id <= 22) || id == 25 || (id >= 26 && id <= 41) || (id >= 42 && id <= 57) || id == 58 ||
         id == 59 || id >= 76;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& arrays = qemo_images::shipped_arrays();
  const auto& array = arrays[data[0] % arrays.size()];
  std::vector<qemo_images::ImageBlock> blocks;
  for (const auto& w : qemo_images::block_writers()) w.write(array, blocks);
  std::vector<size_t> targets;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (is_beam_block(blocks[b].id)) targets.push_back(b);
  }
  for (size_t i = 1; i + 4 <= size; i += 4) {
    auto& words = blocks[targets[data[i] % targets.size()]].words;
    const int16_t value = static_cast<int16_t>(data[i + 2] | (data[i + 3] << 8));
    if (data[i] & 0x80) {
      words.resize(data[i + 1] % (words.size() + 1));  // cut the block short
    } else if (!words.empty()) {
      words[data[i + 1] % words.size()] = value;
    }
  }
  const auto image = qemo_images::assemble_image(blocks);
  if (image.empty()) return 0;
  const int32_t n = static_cast<int32_t>(image.size());
  std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
  qemoug_region regions[2] = {};
  qemoug_status st;
  qemoug_get_mem_size(&st, image.data(), n, regions, hook.data());
  if (st.code != QEMOUG_OK || regions[0].size > (16 << 20)) return 0;
  void* memory = std::malloc(static_cast<size_t>(regions[0].size));
  regions[0].base = memory;
  qemoug_init(&st, image.data(), n, regions);
  if (st.code == QEMOUG_OK) {
    const auto* ctx = static_cast<const qemoug_context*>(regions[0].base);
    std::vector<int16_t> mic(static_cast<size_t>(ctx->mics) * ctx->hop);
    std::vector<int16_t> ref(static_cast<size_t>(ctx->references) * ctx->hop);
    std::vector<int16_t> out(static_cast<size_t>(ctx->outputs) * ctx->hop);
    std::vector<int16_t> a(16), b(16), c(16), d(16), one(static_cast<size_t>(ctx->hop));
    uint32_t seed = 12345;
    for (int frame = 0; frame < 4; ++frame) {
      for (auto& s : mic) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(seed >> 16);  // full-scale noise
      }
      for (auto& s : ref) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed) >> (18 + frame % 4));
      }
      qemoug_process_multibeam(&st, regions, mic.data(), ref.data(), out.data());
      qemoug_process_beammux(&st, regions, mic.data(), ref.data(), one.data());
      qemoug_bli_get(&st, regions, a.data(), b.data(), c.data(), d.data());
      qemoug_get_bli_peak(regions, a.data());
      (void)qemoug_get_beammux_chan(regions);
      (void)qemoug_get_beammux_chan_real(regions);
      if (frame == 0) qemoug_bli_bkg_freeze(&st, regions, 16);
    }
  }
  std::free(memory);
  return 0;
}
