// The output gain control's parameter block (76 + i for output i): the
// words by name, read by the engine, written by the image tool, used by the
// tests. Levels are peaks in the sample scale unless said otherwise.
#ifndef CANTORIX_QEMO_AGC_BLOCK_H
#define CANTORIX_QEMO_AGC_BLOCK_H

namespace qemo::agc {

enum Word : int {
  kMode = 0,             // 0 compute and apply, 1 compute only, 2 bypass
  kTarget256 = 1,        // target peak, 1/256 of full scale (above 256: full scale, gain x w / 256)
  kExpanderKnee = 2,     // held peaks below it are expanded
  kExpanderFloor = 3,    // at and below it the gain is kMinGain256
  kMinGain256 = 4,       // expander minimum gain, 1/256
  kMaxBoost256 = 5,      // largest boost, 1/256; 256 or less: no boost stage
  kBoostLow = 6,         // expected peaks below it get the largest boost
  kBoostHigh = 7,        // expected peaks above it get none
  kBoostPeakGate = 8,    // the boost holds while the frame's peak is at or below it
  kBoostVadGateQ15 = 9,  // ... and while the voice activity is below it
  kAttackMs = 10,        // boost attack and release times
  kReleaseMs = 11,
  kCeiling256 = 12,      // ceiling, 1/256 of full scale, read as kTarget256
  kBlockWords = 13,
};

}  // namespace qemo::agc

#endif  // CANTORIX_QEMO_AGC_BLOCK_H
