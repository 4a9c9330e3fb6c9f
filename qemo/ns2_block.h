// The noise suppressor's parameter block (42 + i for output i): the words by
// name, read by the engine, written by the image tool, patched by the tests.
// Values in dB become millibel (x 100) after their clamp.
#ifndef CANTORIX_QEMO_NS2_BLOCK_H
#define CANTORIX_QEMO_NS2_BLOCK_H

namespace qemo::ns2 {

enum Word : int {
  kMode = 0,                 // 0 suppress, 1 estimate only, 2 (and above) bypass
  kLowEdgeHz = 1,            // 0..500: output bins below it are zeroed
  kSplitEdgeHz = 2,          // bin-wise channels below it (at least 2000)
  kLookAhead = 3,            // frames, 0..6; negative: no median window
  kUpperEdgeHz = 4,          // with the system bandwidth, at least 2000: bins above are zeroed
  kFloor1Db = 5,             // floor curve 1, dB -60..0
  kNoSpeechDb = 6,           // extra attenuation without speech, dB -12..0
  kLowFreqDb = 7,            // low-frequency extra attenuation limit, dB; 0 or above: off
  kFloorDb = 8,              // absolute gain floor, dB -80..0
  kCoupledDb = 9,            // limit of the gain-coupled floor offset, dB -20..0
  kKnee1Db = 10,             // knee 1 of the noise-dependent floor, dB -190..0
  kSlope1Q15 = 11,           // its slope, Q15, at least 8191
  kKnee2Db = 12,             // knee 2, dB -190..0
  kSlope2Q15 = 13,           // its slope, Q15, at least 8191
  kNoiseFloorDb = 14,        // limit of the noise-dependent floor, dB -40..0
  kSpreadDb = 15,            // spread of the floor across bands, dB 6..42
  kWindowMs = 16,            // noise estimation window, ms (at least one frame)
  kShortWindowMs = 17,       // window for rising noise, ms; at or above kWindowMs: off
  kLongWindowMs = 18,        // window under spectral change, ms, 2000..30000
  kSensStart = 19,           // noise sensitivity end points: / 8 added to the base ramp
  kSensEnd = 20,
  kSmoothingQ15 = 21,        // gain smoothing and level decay, Q15, 0..28378
  kTransient = 22,           // transient path: 1 on, anything else off
  kTransientWeight = 23,     // its weight (negative gives 0)
  kTransientDb = 24,         // its attenuation, dB -24..0
  kTransientLevelDb = 25,    // its level, dB -96..0 (applied linear)
  kComfortThresholdQ15 = 28, // comfort noise below this gain, Q15, 0..29490
  kComfort = 29,             // comfort noise: 0 off, 1 fill attenuated bins, 2 replace; above 2: off
  kToneDb = 30,              // dB -40..40: above 0 protects tones, below 0 shapes the noise
  kBlockWords = 31,          // words 26 and 27 are not read
};

}  // namespace qemo::ns2

#endif  // CANTORIX_QEMO_NS2_BLOCK_H
