// One engine instance on a shipped image, fed with fixed noise frames.
#ifndef CANTORIX_BENCH_QEMO_ENGINE_RUNNER_H
#define CANTORIX_BENCH_QEMO_ENGINE_RUNNER_H

#include <cantorix/qemoug.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "context.h"
#include "image_builder.h"

namespace qemo_bench {

class EngineRunner {
 public:
  // The constructor's order matters: the size query comes first, then only region 0 is allocated
  // and its base set, then init; the stream counts are read from the context at the start of
  // region 0 once init has run.
  explicit EngineRunner(const qemo_images::ArrayDescription& array) {
    const auto image = qemo_images::build_image(array);
    std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
    qemoug_status st;
    // This fills in the size of each region in regions_ from the image, using a scratch buffer of
    // the size the library asks for.
    qemoug_get_mem_size(&st, image.data(), static_cast<int32_t>(image.size()), regions_, hook.data());
    region_bytes = regions_[0].size;
    memory_ = std::malloc(static_cast<size_t>(region_bytes));
    regions_[0].base = memory_;
    qemoug_init(&st, image.data(), static_cast<int32_t>(image.size()), regions_);
    ok = st.code == QEMOUG_OK;
    const auto* ctx = static_cast<const qemoug_context*>(regions_[0].base);
    hop = ctx->hop;
    mics = ctx->mics;
    refs = ctx->references;
    outputs = ctx->outputs;
    // The fixed seed makes the noise the same on every run, with samples in [-8000, 8000].
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-8000, 8000);
    // The source holds kFrames frames back to back, each mics + refs channels of hop samples,
    // microphones first and then references.
    source_.resize(static_cast<size_t>(mics + refs) * hop * kFrames);
    for (auto& v : source_) v = static_cast<int16_t>(d(rng));
    mic_.resize(static_cast<size_t>(mics) * hop);
    ref_.resize(static_cast<size_t>(refs) * hop);
    out_.resize(static_cast<size_t>(outputs) * hop);
  }
  ~EngineRunner() { std::free(memory_); }
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // One 8 ms frame (the engine changes its inputs in place: fresh copies).
  void Frame() {
    const size_t per = static_cast<size_t>(mics + refs) * hop;
    // frame_ wraps modulo kFrames, so call 65 (frame_ 64) reuses frame 0.
    const int16_t* src = source_.data() + per * (frame_++ % kFrames);
    std::copy(src, src + mic_.size(), mic_.begin());
    std::copy(src + mic_.size(), src + per, ref_.begin());
    qemoug_status st;
    qemoug_process_multibeam(&st, regions_, mic_.data(), ref_.data(), out_.data());
  }

  bool ok = false;
  int32_t region_bytes = 0;
  int hop = 0, mics = 0, refs = 0, outputs = 0;

 private:
  // This is the number of distinct noise frames that Frame cycles through.
  static constexpr size_t kFrames = 64;
  // Region 1 stays null with size 0 in this class.
  qemoug_region regions_[2] = {{nullptr, 0}, {nullptr, 0}};
  void* memory_ = nullptr;
  std::vector<int16_t> source_, mic_, ref_, out_;
  size_t frame_ = 0;
};

}  // namespace qemo_bench

#endif
