// Parameter image container: 16-bit little-endian words, a four-word header,
// a block directory of (id, offset) pairs, the parameter blocks and a CRC-16
// in the last word. Every read of the image is bounded by the number of words
// the caller actually holds.
#ifndef CANTORIX_QEMO_PARAM_IMAGE_H
#define CANTORIX_QEMO_PARAM_IMAGE_H

#include <cantorix/qemoug.h>

#include <cstdint>

namespace qemo {

// Header words.
constexpr int kImageEntriesWord = 1;
constexpr int kImageLengthWord = 3;
constexpr int kImageDirectoryWord = 4;
// Smallest image: the header and the checksum word.
constexpr int32_t kImageMinWords = 5;

constexpr int kBlockIdCount = 92;

enum BlockId : int {
  BLID_SYSTEM = 0,
  BLID_ARRAY = 1,  // the array description: read by no engine module
  BLID_MARDNS_BEAMS = 2,
  BLID_MARDNS_MICIDX = 3,
  BLID_MARDNS_STEER = 4,
  BLID_MARDNS_SUBSET_B = 5,
  BLID_MARDNS_SUBSET_A = 6,
  BLID_MARDNS_NLP0 = 7,
  BLID_DCREMOVAL_TX = 23,
  BLID_DCREMOVAL_RX = 24,
  BLID_AF = 25,
  BLID_ADM0 = 26,
  BLID_NS2_0 = 42,
  BLID_BLI = 58,
  BLID_MUX = 59,
  BLID_EQ0 = 60,
  BLID_AGC0 = 76,
};

// Words of the system block (block 0): counts, rate and gains that size
// every array of the engine.
enum SystemWord : int {
  kSysFlags = 0,        // bit 1: unprocessed beam pairs
  kSysRate = 1,         // Hz
  kSysHop = 2,          // samples per frame and channel
  kSysMics = 3,
  kSysBeams = 4,
  kSysRefsMinus1 = 5,   // references - 1
  kSysClipThreshold = 6,  // |microphone sample| above it counts as clipped
  kSysInputGain = 7,    // Q11
  kSysOutputGain = 9,   // Q11
  kSysBandwidthHz = 10,   // 0: the full band
  kSysDelaySamples = 11,  // at 16 kHz: > 0 delays the references, < 0 the microphones
  kSystemWords = 12,
};
constexpr int16_t kSysBeamPairsFlag = 2;

// One parameter block: its first word and how many words of the image lie
// between it and the checksum word (the most a module may read).
struct BlockRef {
  const int16_t* words = nullptr;
  int32_t available = 0;

  bool present() const { return words != nullptr; }
  // Word i of the block, or 0 beyond what the image holds. Modules check
  // has(n) for the words they need before trusting the values.
  bool has(int32_t n) const { return words != nullptr && n >= 0 && n <= available; }
  int16_t at(int32_t i) const { return (words && i >= 0 && i < available) ? words[i] : 0; }
};

struct BlockTable {
  BlockRef block[kBlockIdCount];
};

// CRC-16, polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR,
// fed whole 16-bit words (high byte first).
uint16_t crc16_words(const int16_t* words, int32_t count);

// Header sanity: length word within [5, image_words]. Every other check
// relies on it.
bool image_length_ok(const int16_t* image, int32_t image_words);

// True when the checksum word matches words 4 .. length-2. Needs a header
// that passed image_length_ok.
bool check_param_crc(const int16_t* image);

// Builds the block table from the directory. Result codes: QEMOUG_OK;
// QEMOUG_ERR_BLID with the last invalid id; QEMOUG_ERR_INIT for a directory
// or an offset that does not fit the image (a block inside the directory
// included), or a directory whose end is followed by what reads as one more
// entry where no listed block starts (a shortened entry count).
qemoug_status parse_param_directory(const int16_t* image, int32_t image_words, BlockTable* table);

}  // namespace qemo

#endif  // CANTORIX_QEMO_PARAM_IMAGE_H
