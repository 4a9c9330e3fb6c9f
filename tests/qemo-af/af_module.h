// Canceller-only engines from hand-made images (a system block and the
// canceller's block), and direct drives of the canceller's functions on their states.
#ifndef CANTORIX_TESTS_QEMO_AF_AF_MODULE_H
#define CANTORIX_TESTS_QEMO_AF_AF_MODULE_H

#include <cstdint>
#include <vector>

#include "af_block.h"
#include "af_state.h"
#include "block_writers.h"
#include "engine_fixture.h"
#include "image_words.h"

namespace qemo_af_test {

namespace af = qemo::af;

// A two-band canceller block with the step control, the two-stage update and
// plain subtraction (200 and 100 ms filters, step factor cap 7168); set()
// patches a word by name.
struct AfBlock {
  std::vector<int16_t> w = qemo_images::af_words({.flags = 0x16,
                                                  .mode = 0,
                                                  .lower_hz = 100,
                                                  .upper_hz = 7750,
                                                  .band_edge_hz = 4000,
                                                  .level_threshold = 40,
                                                  .unused = 0,
                                                  .step_q15 = 32767,
                                                  .step_factor_q15 = 7168,
                                                  .long_ms = 200,
                                                  .short_ms = 100});
  AfBlock& set(qemo::af::Word word, int16_t v) {
    w[static_cast<size_t>(word)] = v;
    return *this;
  }
};

inline std::vector<int16_t> af_image(const AfBlock& af, int16_t mics = 1, int16_t refs = 1, int16_t rate = 16000) {
  qemo_test::System s;
  s.mics = mics;
  s.beams = 1;
  s.references_minus1 = static_cast<int16_t>(refs - 1);
  s.rate_hz = rate;
  s.hop = static_cast<int16_t>(rate / 125);
  return qemo_test::MakeImage({s.block(), {qemo::BLID_AF, af.w}});
}

// The canceller's functions of one frame, called as the pipeline calls them,
// on spectra given directly (one microphone, one reference).
struct Direct {
  explicit Direct(const AfBlock& b) : e(af_image(b)) {}
  qemoug_af_filter_state* a() { return e.ctx()->af_filter_ref1[0]; }
  qemoug_af_ref_state* r() { return e.ctx()->af_ref[0]; }
  // One frame of the echo step with the given spectra; `adapt` false runs
  // the static frame in place of the adaptive one.
  void frame(const std::vector<int16_t>& ref, int16_t ref_exp, std::vector<int16_t>& mic, int16_t* mic_exp,
             bool adapt = true) {
    qemoug_context* ctx = e.ctx();
    qemoug_af_dic_peak_counter_mono(ctx, r());
    qemoug_af_reference_process_mono(ctx, nullptr, ref.data(), a(), r(), ref_exp);
    qemoug_af_update_prm_peak_counter_mono(ctx, a(), r());
    auto* process = adapt ? qemoug_af_process_frame_mono : qemoug_af_process_frame_static;
    process(ctx, mic.data(), mic.data(), a(), r(), mic_exp, mic_exp);
    qemoug_af_max_prm_peak_counter_mono(ctx, a(), r());
    qemoug_af_max_ref_peak_counter_mono(ctx, r());
  }
  qemo_test::Engine e;
};

}  // namespace qemo_af_test

#endif  // CANTORIX_TESTS_QEMO_AF_AF_MODULE_H
