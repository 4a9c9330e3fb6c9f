// The echo canceller's parameter block (25): the words by name, read by the
// engine, written by the image tool, patched by the tests.
#ifndef CANTORIX_QEMO_AF_BLOCK_H
#define CANTORIX_QEMO_AF_BLOCK_H

#include <cstdint>

namespace qemo::af {

enum Word : int {
  kFlags = 0,            // the flags below
  kMode = 1,             // kAfModeCancel, kAfModePass, kAfModeOff
  kLowerHz = 2,          // bins below it are not cancelled
  kUpperHz = 3,          // upper edge of the cancelled range, at most half the rate
  kBandEdgeHz = 4,       // long band below, short band above; equal to kUpperHz: one band
  kLevelThreshold = 5,   // reference level (linear magnitude) for the band activity
  kUnused = 6,           // not read
  kStepQ15 = 7,          // step before the length correction
  kStepFactorQ15 = 8,    // step factor without the coherence step control, its cap with it
  kLongMs = 9,           // filter lengths of the long and the short band, 1..1000 ms
  kShortMs = 10,
  kBlockWords = 11,
};

}  // namespace qemo::af

namespace qemo {

// Flags (word 0).
constexpr int16_t kAfStereoCascade = 1;   // two references: cascade on their sum and difference
constexpr int16_t kAfStepControl = 2;     // coherence step control
constexpr int16_t kAfPlainError = 4;      // plain subtraction in the final error
constexpr int16_t kAfDecayInSilence = 8;  // the long-band activity decays on a silent reference
constexpr int16_t kAfTwoStage = 16;       // two-stage update, minimum-magnitude error choice

// Modes (word 1).
constexpr int16_t kAfModeCancel = 0, kAfModePass = 1, kAfModeOff = 2;

}  // namespace qemo

#endif  // CANTORIX_QEMO_AF_BLOCK_H
