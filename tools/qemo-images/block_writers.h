// Every parameter block of an image is written by one block writer, each in
// its own file, registered in block_writers.cpp. A writer appends the blocks
// of its module (none when the description does not ask for them).
#ifndef CANTORIX_TOOLS_QEMO_IMAGES_BLOCK_WRITERS_H
#define CANTORIX_TOOLS_QEMO_IMAGES_BLOCK_WRITERS_H

#include <cstdint>
#include <vector>

#include "array_description.h"
#include "param_image.h"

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
void write_ns2_blocks(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_af_block(const ArrayDescription& array, std::vector<ImageBlock>& blocks);
void write_adm_blocks(const ArrayDescription& array, std::vector<ImageBlock>& blocks);

// A block's words from its tuning and back, by the engine's word names
// (beam_levels.h, beam_selection.h, agc_block.h, ns2_block.h, af_block.h).
std::vector<int16_t> level_words(const LevelTuning& tuning);
LevelTuning level_tuning_of(const int16_t* words);
std::vector<int16_t> mux_words(const MuxTuning& tuning);
MuxTuning mux_tuning_of(const int16_t* words);
std::vector<int16_t> agc_words(const AgcTuning& tuning);
AgcTuning agc_tuning_of(const int16_t* words);
std::vector<int16_t> ns2_words(const Ns2Tuning& tuning);
Ns2Tuning ns2_tuning_of(const int16_t* words);
std::vector<int16_t> af_words(const AfTuning& tuning);
AfTuning af_tuning_of(const int16_t* words);

// Frame sizes per rate (8 ms).
int16_t hop_for_rate(int16_t rate_hz);

// Block 0 by name. The system block writer and the tests' hand-made images
// both go through block(), so the word order lives only there. The defaults
// are a 16 kHz, four-microphone, two-beam image at unity gains.
struct SystemWords {
  int16_t flags = 0;  // bit 1: unprocessed beam pairs
  int16_t rate_hz = 16000;
  int16_t hop = 128;
  int16_t mics = 4;
  int16_t beams = 2;
  int16_t references_minus1 = 0;
  int16_t clip_threshold = 32000;
  int16_t input_gain_q11 = 2048;
  int16_t output_gain_q11 = 2048;
  int16_t bandwidth_hz = 0;   // 0 = full band
  int16_t delay_samples = 0;  // > 0 delays the references, < 0 the microphones
  ImageBlock block() const;
};

// One beam's record in block 2 (beamformer.h) by name; the words
// not named here are zero.
struct BeamRecordWords {
  int16_t flags = 0;
  int16_t links = 0;         // low byte: low link, high byte: high link
  int16_t mic_mask = 0;      // the pass-through microphone's number when flags say so
  int16_t ref_mic_mask = 0;
  int16_t beam_subsets = 0;  // subsets of the beam part, then of the reference part
  int16_t ref_subsets = 0;
  int16_t lo_bin = 0;
  int16_t hi_bin = 0;
  std::vector<int16_t> words() const;
};

}  // namespace qemo_images

#endif
