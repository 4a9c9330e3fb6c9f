// Hand-made parameter images for the container tests: a header, a directory
// and blocks, with the checksum appended.
#ifndef CANTORIX_TESTS_QEMO_IMAGE_WORDS_H
#define CANTORIX_TESTS_QEMO_IMAGE_WORDS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "param_image.h"

namespace qemo_test {

// Recomputes the checksum in the last word after a test changed the image.
inline void Reseal(std::vector<int16_t>& image) {
  image.back() = static_cast<int16_t>(qemo::crc16_words(image.data() + 4, static_cast<int32_t>(image.size()) - 5));
}

struct Block {
  int16_t id;
  std::vector<int16_t> words;
};

// Blocks are laid out in order right after the directory.
inline std::vector<int16_t> MakeImage(const std::vector<Block>& blocks) {
  std::vector<int16_t> image(4 + 2 * blocks.size(), 0);
  image[1] = static_cast<int16_t>(blocks.size());
  for (size_t k = 0; k < blocks.size(); ++k) {
    image[4 + 2 * k] = blocks[k].id;
    image[5 + 2 * k] = static_cast<int16_t>(image.size());
    image.insert(image.end(), blocks[k].words.begin(), blocks[k].words.end());
  }
  image.push_back(0);
  image[3] = static_cast<int16_t>(image.size());
  Reseal(image);
  return image;
}

// System block: flags, rate, hop, mics, beams, references - 1, clipping,
// input gain, unused, output gain, bandwidth, delay.
struct System {
  int16_t flags = 0;
  int16_t rate_hz = 16000;
  int16_t hop = 128;
  int16_t mics = 4;
  int16_t beams = 2;
  int16_t refs_minus1 = 0;
  int16_t clip = 32000;
  int16_t input_gain_q11 = 2048;
  int16_t output_gain_q11 = 2048;
  int16_t bandwidth_hz = 0;
  int16_t delay = 0;

  Block block() const {
    return {0, {flags, rate_hz, hop, mics, beams, refs_minus1, clip, input_gain_q11, 0, output_gain_q11,
                bandwidth_hz, delay}};
  }
};

}  // namespace qemo_test

#endif
