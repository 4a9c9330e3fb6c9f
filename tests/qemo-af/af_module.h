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

// Block 25 as the shipped images carry it; set() patches a word by name.
struct AfBlock {
  std::vector<int16_t> w = qemo_images::af_words(qemo_images::AfTuning{});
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

}  // namespace qemo_af_test

#endif  // CANTORIX_TESTS_QEMO_AF_AF_MODULE_H
