// Hand-made parameter images for the engine tests, written by the image
// tool's own assembler and system block record.
#ifndef CANTORIX_TESTS_QEMO_IMAGE_WORDS_H
#define CANTORIX_TESTS_QEMO_IMAGE_WORDS_H

#include <cstdint>
#include <vector>

#include "block_writers.h"
#include "image_builder.h"

namespace qemo_test {

using Block = qemo_images::ImageBlock;
using System = qemo_images::SystemWords;

// Blocks are laid out in order right after the directory.
inline std::vector<int16_t> MakeImage(const std::vector<Block>& blocks) { return qemo_images::assemble_image(blocks); }

// Recomputes the checksum in the last word after a test changed the image.
inline void Reseal(std::vector<int16_t>& image) { qemo_images::reseal_image(image); }

}  // namespace qemo_test

#endif
