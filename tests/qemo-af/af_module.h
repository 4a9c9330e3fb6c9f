// Canceller-only engines from hand-made images (a system block and block
// 25), and direct drives of the canceller's functions on their states.
#ifndef CANTORIX_TESTS_QEMO_AF_AF_MODULE_H
#define CANTORIX_TESTS_QEMO_AF_AF_MODULE_H

#include <cstdint>
#include <vector>

#include "af_state.h"
#include "engine_fixture.h"
#include "image_words.h"

namespace qemo_af_test {

// A two-band block 25 with the step control, the two-stage update and plain
// subtraction (200 and 100 ms filters, step factor cap 7168).
struct AfBlock {
  std::vector<int16_t> w = {0x16, 0, 100, 7750, 4000, 40, 0, 32767, 7168, 200, 100};
  AfBlock& set(int i, int16_t v) {
    w[static_cast<size_t>(i)] = v;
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
  return qemo_test::MakeImage({s.block(), {25, af.w}});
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
