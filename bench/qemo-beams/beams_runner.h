// A shipped image's engine, warmed up on noise, with direct access to the
// beam modules so each can be timed (or counted) on its own:
//   beamformer: every beam formed and suppressed, then the beam links;
//   levels: the level estimator and the beam decision;
//   mixing: the cross-fading mix of all outputs;
//   gain: the output gain control of every output.
#ifndef CANTORIX_BENCH_QEMO_BEAMS_BEAMS_RUNNER_H
#define CANTORIX_BENCH_QEMO_BEAMS_BEAMS_RUNNER_H

#include <cantorix/qemoug.h>

#include <random>
#include <vector>

#include "beam_levels.h"
#include "beam_selection.h"
#include "beamformer.h"
#include "context.h"
#include "gain_control.h"
#include "image_builder.h"
#include "synanal.h"

namespace qemo_beams_bench {

enum class Stage { kFrame, kBeamformer, kLevels, kMixing, kGain };

class BeamsRunner {
 public:
  explicit BeamsRunner(const qemo_images::ArrayDescription& array) {
    const auto image = qemo_images::build_image(array);
    std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
    qemoug_status st;
    qemoug_get_mem_size(&st, image.data(), static_cast<int32_t>(image.size()), regions_, hook.data());
    memory_.resize(static_cast<size_t>(regions_[0].size) / 8 + 2);
    regions_[0].base = memory_.data();
    qemoug_init(&st, image.data(), static_cast<int32_t>(image.size()), regions_);
    ok = st.code == QEMOUG_OK;
    if (!ok) return;
    ctx_ = static_cast<qemoug_context*>(regions_[0].base);
    const int hop = ctx_->hop;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-8000, 8000);
    source_.resize(static_cast<size_t>(ctx_->mics) * hop * kFrames);
    for (auto& v : source_) v = static_cast<int16_t>(d(rng));
    mic_.resize(static_cast<size_t>(ctx_->mics) * hop);
    ref_.resize(static_cast<size_t>(ctx_->references) * hop);
    out_.resize(static_cast<size_t>(ctx_->outputs) * hop);
    for (int f = 0; f < 20; ++f) Run(Stage::kFrame);  // spectra, levels and gains in steady state
  }

  void Run(Stage stage) {
    qemoug_context* c = ctx_;
    switch (stage) {
      case Stage::kFrame: {
        const int16_t* src = source_.data() + mic_.size() * (frame_++ % kFrames);
        std::copy(src, src + mic_.size(), mic_.begin());
        qemoug_status st;
        qemoug_process_multibeam(&st, regions_, mic_.data(), ref_.data(), out_.data());
        break;
      }
      case Stage::kBeamformer: {
        int16_t* spectra[qemo::kMaxMics];
        for (int k = 0; k < c->mics; ++k) spectra[k] = c->mic_group[k].spectrum;
        for (int b = 0; b < c->beams; ++b) {
          qemoug_mardns(c, c->mardns[b], spectra, c->beam_scratch[0], c->beam_scratch[1]);
          qemoug_mardns_nlp(c, c->mardns[b], spectra, c->beam_scratch[0], c->beam_scratch[1]);
          qemoug_mardns_lfnlp(c, c->mardns[b], spectra, c->beam_scratch[0], c->beam_scratch[1]);
        }
        qemo::mardns_slot_links(c);
        break;
      }
      case Stage::kLevels:
        qemo::bli_slot_calc(c, (1u << c->beams) - 1);
        qemo::mux_slot_ctrl(c, (1u << c->beams) - 1);
        break;
      case Stage::kMixing:
        qemo::mux_slot_rt(c, out_.data());
        break;
      case Stage::kGain:
        for (int i = 0; i < c->outputs; ++i) {
          if (c->agc[i] != nullptr) qemo::agc_slot_group(c, i, &c->out_group[i], out_.data() + i * c->hop);
        }
        break;
    }
  }

  bool ok = false;
  qemoug_context* ctx() { return ctx_; }

 private:
  static constexpr size_t kFrames = 64;
  qemoug_region regions_[2] = {{nullptr, 0}, {nullptr, 0}};
  std::vector<uint64_t> memory_;
  qemoug_context* ctx_ = nullptr;
  std::vector<int16_t> source_, mic_, ref_, out_;
  size_t frame_ = 0;
};

inline const char* stage_name(Stage s) {
  switch (s) {
    case Stage::kFrame: return "frame";
    case Stage::kBeamformer: return "beamformer";
    case Stage::kLevels: return "levels";
    case Stage::kMixing: return "mixing";
    case Stage::kGain: return "gain";
  }
  return "";
}

}  // namespace qemo_beams_bench

#endif
