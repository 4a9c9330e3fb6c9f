// Every parameter block of an image is written by one block writer, each in
// its own file, registered in block_writers.cpp. A writer appends the blocks
// of its module (none when the description does not ask for them).
#ifndef CANTORIX_TOOLS_QEMO_IMAGES_BLOCK_WRITERS_H
#define CANTORIX_TOOLS_QEMO_IMAGES_BLOCK_WRITERS_H

#include <cstdint>
#include <vector>

#include "array_description.h"

namespace qemo_images {

struct ImageBlock {
  int16_t id;
  std::vector<int16_t> words;
};

using BlockWriterFn = void (*)(const ArrayDescription& array, std::vector<ImageBlock>& blocks);

struct BlockWriter {
  const char* name;
  BlockWriterFn write;
};

// In image order.
const std::vector<BlockWriter>& block_writers();

// The writers (one file each).
void write_system_block(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_array_block(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_dcremoval_blocks(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_eq_blocks(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_beamformer_blocks(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_level_block(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_mux_block(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_agc_blocks(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_adm_blocks(const ArrayDescription& array, std::vector<ImageBlock>& blocks);

// Block ids the writers use.
constexpr int16_t kBlockSystem = 0;
constexpr int16_t kBlockArray = 1;  // read by no engine module: the description itself
constexpr int16_t kBlockDcMics = 23;
constexpr int16_t kBlockDcRefs = 24;
constexpr int16_t kBlockEq0 = 60;
constexpr int16_t kBlockBeams = 2;
constexpr int16_t kBlockMicIndex = 3;
constexpr int16_t kBlockSteer = 4;
constexpr int16_t kBlockSubsetMasks = 5;
constexpr int16_t kBlockSubsetLimits = 6;
constexpr int16_t kBlockNlp0 = 7;
constexpr int16_t kBlockLevels = 58;
constexpr int16_t kBlockMux = 59;
constexpr int16_t kBlockAgc0 = 76;
constexpr int16_t kBlockAdm0 = 26;
constexpr int kBeamRecordWords = 25;

// Frame sizes per rate (8 ms).
int16_t hop_for_rate(int16_t rate_hz);

}  // namespace qemo_images

#endif
