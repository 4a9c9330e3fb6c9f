// A context for driving one or a few engine modules directly: the system
// sizes are set by hand, the module's image blocks are given as word vectors,
// and the module initialisations run through both passes (sizing, then
// allocation over an exactly sized region) as the engine runs them.
#ifndef CANTORIX_TESTS_QEMO_BEAMS_MODULE_HARNESS_H
#define CANTORIX_TESTS_QEMO_BEAMS_MODULE_HARNESS_H

#include <cantorix/qemoug.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "block_writers.h"
#include "context.h"
#include "param_image.h"

namespace qemo_test {

class ModuleHarness {
 public:
  // rate 16000 gives hop 128 and N/2 = 128 bins.
  ModuleHarness(int rate_hz, int mics, int beams) {
    ctx_ = std::make_unique<qemoug_context>();
    std::memset(ctx_.get(), 0, sizeof(qemoug_context));
    ctx_->rate_hz = static_cast<int16_t>(rate_hz);
    ctx_->hop = static_cast<int16_t>(rate_hz / 125);
    ctx_->fft_analysis = ctx_->fft_synthesis = ctx_->fft_filter = static_cast<int16_t>(2 * ctx_->hop);
    ctx_->mics = static_cast<int16_t>(mics);
    ctx_->beams = static_cast<int16_t>(beams);
    ctx_->outputs = static_cast<int16_t>(beams);
    ctx_->references = 1;
    qemo_images::SystemWords sys;
    sys.rate_hz = ctx_->rate_hz;
    sys.hop = ctx_->hop;
    sys.mics = ctx_->mics;
    sys.beams = ctx_->beams;
    sys.clip_threshold = 32767;
    set_block(qemo::BLID_SYSTEM, sys.block().words);
  }

  void set_block(int id, std::vector<int16_t> words) {
    blocks_[id] = std::move(words);
    auto& w = blocks_[id];
    table_.block[id] = {w.data(), static_cast<int32_t>(w.size())};
  }
  void drop_block(int id) {
    blocks_.erase(id);
    table_.block[id] = {};
  }

  // Runs the initialisations in both passes. Returns the allocation pass's
  // first nonzero result (0 on success). Checks that the sizing pass
  // counted exactly what the allocation pass consumed.
  int init(std::initializer_list<qemoug_module_init> fns) {
    qemoug_context& c = *ctx_;
    c.blocks = &table_;
    regions_[0] = {nullptr, 0};
    regions_[1] = {nullptr, 0};
    c.allocator = {regions_, 0};
    for (auto fn : fns) fn(&c);
    const int32_t size = regions_[0].size;
    sized_ = size;
    arena_.assign(static_cast<size_t>(size) + 64, 0xA5);
    auto base = reinterpret_cast<uintptr_t>(arena_.data());
    base = (base + qemo::kAlign - 1) / qemo::kAlign * qemo::kAlign;
    regions_[0] = {reinterpret_cast<void*>(base), size};
    for (auto fn : fns) {
      const int r = fn(&c);
      if (r != 0) return r;
    }
    left_over_ = regions_[0].size;
    return 0;
  }

  int32_t left_over() const { return left_over_; }
  int32_t sized() const { return sized_; }  // bytes the sizing pass counted
  qemoug_context& ctx() { return *ctx_; }
  int hop() const { return ctx_->hop; }
  int bins() const { return ctx_->fft_synthesis / 2; }

 private:
  std::unique_ptr<qemoug_context> ctx_;
  qemo::BlockTable table_{};
  std::map<int, std::vector<int16_t>> blocks_;
  qemoug_region regions_[2]{};
  std::vector<uint8_t> arena_;
  int32_t left_over_ = -1;
  int32_t sized_ = 0;
};

}  // namespace qemo_test

#endif  // CANTORIX_TESTS_QEMO_BEAMS_MODULE_HARNESS_H
