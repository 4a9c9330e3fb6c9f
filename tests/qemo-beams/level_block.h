// The level block of the beam level and beam selection tests.
#ifndef CANTORIX_TESTS_QEMO_BEAMS_LEVEL_BLOCK_H
#define CANTORIX_TESTS_QEMO_BEAMS_LEVEL_BLOCK_H

#include <cstdint>
#include <vector>

#include "block_writers.h"

// Band 250..4000 Hz (bins 4..63), history 800 ms, level window 40 ms (5
// frames), flat weights, background rising 500 and falling 200 cdB per frame,
// background window 400 ms.
inline std::vector<int16_t> bli_block() {
  return qemo_images::level_words({.band_lo_hz = 250,
                                   .band_hi_hz = 4000,
                                   .history_ms = 800,
                                   .level_window_ms = 40,
                                   .weight_lo_q15 = 32767,
                                   .weight_hi_q15 = 32767,
                                   .rise_cdb = 500,
                                   .fall_cdb = 200,
                                   .background_window_ms = 400});
}

#endif  // CANTORIX_TESTS_QEMO_BEAMS_LEVEL_BLOCK_H
