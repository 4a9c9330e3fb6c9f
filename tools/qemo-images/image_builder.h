// Builds a parameter image from an array description (every registered block
// writer, then the container: header, directory, CRC) and decodes one back.
#ifndef CANTORIX_TOOLS_QEMO_IMAGES_IMAGE_BUILDER_H
#define CANTORIX_TOOLS_QEMO_IMAGES_IMAGE_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "array_description.h"
#include "block_writers.h"
#include "param_image.h"

namespace qemo_images {

// Header, directory, blocks in order, CRC-16 in the last word.
std::vector<int16_t> assemble_image(const std::vector<ImageBlock>& blocks);

// Recomputes the CRC-16 in the last word after words were changed.
void reseal_image(std::vector<int16_t>& image);

std::vector<int16_t> build_image(const ArrayDescription& array);

// The post-processor tuning of the first block 26 + i; false for a short block.
bool decode_adm_tuning(const qemo::BlockTable& table, const ArrayDescription& a, AdmTuning& t);

// The description an image was built from; nullopt (and a reason) for an
// image that is not one of ours or is damaged.
std::optional<ArrayDescription> decode_image(const std::vector<int16_t>& words, std::string* error);

// Little-endian 16-bit words to and from files.
bool write_image_file(const std::string& path, const std::vector<int16_t>& words);
std::optional<std::vector<int16_t>> read_image_file(const std::string& path);

}  // namespace qemo_images

#endif
