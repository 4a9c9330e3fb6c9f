#include "param_image.h"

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

// The entry count is the one header word that decides what is read yet lies
// outside the checksum: lowered, it silently drops the last entries (whole
// modules go missing). Blocks may lie anywhere after the directory, so a gap
// there is legitimate; what tells a lost entry from a gap is that the words
// right after the directory's end read as one more entry: a valid id whose
// offset points beyond the directory, inside the image. (A block listed at
// the directory's end is a block, whatever its first words look like.)
static bool directory_continues(const int16_t* image, int32_t directory_end, int32_t checksum_word) {
  if (directory_end + 2 > checksum_word) return false;
  const int32_t offset = image[directory_end + 1];
  return qemoug_has_blid(image[directory_end]) && offset >= directory_end + 2 && offset < checksum_word;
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
  bool block_at_directory_end = false;
  int16_t last_bad_id = 0;
  for (int32_t k = 0; k < entries; ++k) {
    const int16_t id = image[kImageDirectoryWord + 2 * k];
    const int32_t offset = image[kImageDirectoryWord + 2 * k + 1];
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
    block_at_directory_end = block_at_directory_end || offset == directory_end;
    table->block[id] = BlockRef{image + offset, checksum_word - offset};
  }
  if (bad_id) {
    *table = BlockTable{};
    return {QEMOUG_ERR_BLID, last_bad_id, 0};
  }
  if (malformed || (!block_at_directory_end && directory_continues(image, directory_end, checksum_word))) {
    *table = BlockTable{};
    return {QEMOUG_ERR_INIT, 0, 0};
  }
  return {QEMOUG_OK, 0, 0};
}

}  // namespace qemo

extern "C" int qemoug_has_blid(int32_t id) { return id >= 0 && id < qemo::kBlockIdCount ? 1 : 0; }
