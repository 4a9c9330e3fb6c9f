#include "param_image.h"

#include <algorithm>
#include <bit>

namespace qemo {

static_assert(std::endian::native == std::endian::little,
              "parameter images are little-endian words read in place");

uint16_t crc16_words(const int16_t* words, int32_t count) {
  uint32_t reg = 0xFFFF;
  for (int32_t i = 0; i < count; ++i) {
    reg ^= static_cast<uint16_t>(words[i]);
    for (int bit = 0; bit < 16; ++bit) {
      reg = (reg & 0x8000) ? ((reg << 1) ^ 0x1021) : (reg << 1);
      reg &= 0xFFFF;
    }
  }
  return static_cast<uint16_t>(reg);
}

static int32_t length_words(const int16_t* image) {
  return static_cast<uint16_t>(image[kImageLengthWord]);
}

bool image_length_ok(const int16_t* image, int32_t image_words) {
  if (image == nullptr || image_words < kImageMinWords) return false;
  const int32_t length = length_words(image);
  return length >= kImageMinWords && length <= image_words;
}

bool check_param_crc(const int16_t* image) {
  const int32_t length = length_words(image);
  const uint16_t crc = crc16_words(image + kImageDirectoryWord, length - kImageMinWords);
  return crc == static_cast<uint16_t>(image[length - 1]);
}

qemoug_status parse_param_directory(const int16_t* image, int32_t image_words, BlockTable* table) {
  *table = BlockTable{};
  if (!image_length_ok(image, image_words)) return {QEMOUG_ERR_INIT, 0, 0};
  const int32_t length = length_words(image);
  const int32_t checksum_word = length - 1;
  const int32_t entries = image[kImageEntriesWord];
  const int32_t directory_end = kImageDirectoryWord + 2 * entries;
  if (entries < 0 || directory_end > checksum_word) return {QEMOUG_ERR_INIT, 0, 0};

  bool malformed = false;
  bool bad_id = false;
  int16_t last_bad_id = 0;
  int32_t first_block = checksum_word;
  for (int32_t k = 0; k < entries; ++k) {
    const int16_t id = image[kImageDirectoryWord + 2 * k];
    const int32_t offset = image[kImageDirectoryWord + 2 * k + 1];
    first_block = std::min(first_block, offset);
    if (!qemoug_has_blid(id)) {
      bad_id = true;
      last_bad_id = id;
      continue;
    }
    // A block starts after the directory and before the checksum word.
    if (offset < directory_end || offset >= checksum_word) {
      malformed = true;
      continue;
    }
    table->block[id] = BlockRef{image + offset, checksum_word - offset};
  }
  if (bad_id) {
    *table = BlockTable{};
    return {QEMOUG_ERR_BLID, last_bad_id, 0};
  }
  // The entry count is the one header word that decides what is read yet
  // lies outside the checksum: a directory that ends before the first block
  // has lost entries (whole modules would silently go missing).
  if (malformed || (entries > 0 && first_block != directory_end)) {
    *table = BlockTable{};
    return {QEMOUG_ERR_INIT, 0, 0};
  }
  return {QEMOUG_OK, 0, 0};
}

}  // namespace qemo

extern "C" int qemoug_has_blid(int32_t id) { return id >= 0 && id < qemo::kBlockIdCount ? 1 : 0; }
