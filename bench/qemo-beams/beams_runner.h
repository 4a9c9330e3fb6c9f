// A shipped image's engine, warmed up on noise, with direct access to the
// beam modules so each can be timed (or counted) on its own:
//   beamformer: every beam formed and suppressed, then the beam links;
//   levels: the level estimator and the beam decision;
//   mixing: the cross-fading mix of all outputs;
//   gain: the output gain control of every output;
//   post: the post-processor of every beam that has one, on that beam's
//   spectra captured after warm-up (in the mode the image gives it; see
//   all_cancelling for the cost where it cancels).
#ifndef CANTORIX_BENCH_QEMO_BEAMS_BEAMS_RUNNER_H
#define CANTORIX_BENCH_QEMO_BEAMS_BEAMS_RUNNER_H

#include <cantorix/qemoug.h>

#include <random>
#include <vector>

#include "adm.h"
#include "beam_levels.h"
#include "beam_selection.h"
#include "beamformer.h"
#include "context.h"
#include "gain_control.h"
#include "image_builder.h"
#include "synanal.h"

namespace qemo_beams_bench {

enum class Stage { kFrame, kBeamformer, kLevels, kMixing, kGain, kPost };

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
    // Each beam's spectra of the last frame, for the post-processor stage.
    const size_t n = static_cast<size_t>(ctx_->fft_synthesis);
    int16_t* spectra[qemo::kMaxMics];
    for (int k = 0; k < ctx_->mics; ++k) spectra[k] = ctx_->mic_group[k].spectrum;
    for (int b = 0; b < ctx_->beams; ++b) {
      qemoug_mardns(ctx_, ctx_->mardns[b], spectra, ctx_->beam_scratch[0], ctx_->beam_scratch[1]);
      beam_spec_.emplace_back(ctx_->beam_scratch[0], ctx_->beam_scratch[0] + n);
      ref_spec_.emplace_back(ctx_->beam_scratch[1], ctx_->beam_scratch[1] + n);
      post_beams += ctx_->adm[b] != nullptr;
    }
    post_out_.resize(n);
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
      case Stage::kPost:
        for (int b = 0; b < c->beams; ++b) {
          if (c->adm[b] == nullptr) continue;
          qemoug_adm_process_frame(c, c->adm[b], beam_spec_[b].data(), ref_spec_[b].data(), post_out_.data(),
                                   c->mic_group[0].exponent);
        }
        break;
      case Stage::kGain:
        for (int i = 0; i < c->outputs; ++i) {
          if (c->agc[i] != nullptr) qemo::agc_slot_group(c, i, &c->out_group[i], out_.data() + i * c->hop);
        }
        break;
    }
  }

  bool ok = false;
  int post_beams = 0;  // beams with a post-processor
  qemoug_context* ctx() { return ctx_; }

 private:
  static constexpr size_t kFrames = 64;
  qemoug_region regions_[2] = {{nullptr, 0}, {nullptr, 0}};
  std::vector<uint64_t> memory_;
  qemoug_context* ctx_ = nullptr;
  std::vector<int16_t> source_, mic_, ref_, out_, post_out_;
  std::vector<std::vector<int16_t>> beam_spec_, ref_spec_;
  size_t frame_ = 0;
};

// The description with every post-processor cancelling (mode 0), whatever
// the image ships: what the post-processor costs where it is switched on.
inline qemo_images::ArrayDescription all_cancelling(qemo_images::ArrayDescription a) {
  a.tuning.adm.mode = 0;
  a.tuning.adm.oblique_mode = 0;
  return a;
}

inline const char* stage_name(Stage s) {
  switch (s) {
    case Stage::kFrame: return "frame";
    case Stage::kBeamformer: return "beamformer";
    case Stage::kLevels: return "levels";
    case Stage::kMixing: return "mixing";
    case Stage::kGain: return "gain";
    case Stage::kPost: return "post";
  }
  return "";
}

}  // namespace qemo_beams_bench

#endif
