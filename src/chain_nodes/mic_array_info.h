#ifndef CANTORIX_SRC_CHAIN_NODES_MIC_ARRAY_INFO_H
#define CANTORIX_SRC_CHAIN_NODES_MIC_ARRAY_INFO_H

// The four microphone arrays a beamforming chain can be built for: their
// counts, the parameter image each one runs, and the size of the beamforming
// node's staging buffers. Shared by the beamforming node and the keyword
// nodes that read its score channel.

#include <cantorix/qemo_aec_beamforming_node.h>

#include <cstdint>

namespace cantorix {

struct MicArrayInfo {
  int32_t num_mics;
  int32_t num_beams;              // output beams, the extra beam included
  int32_t num_ring_beams;         // directional beams
  int32_t has_extra_beam;         // 1: the last beam is the whole-array beam
  int32_t reserved;               // always 0
  int32_t is_linear;
  int32_t angle_range;            // degrees: 360 circular, 180 linear
  int32_t output_buffer_samples;  // staging buffer size, 16-bit samples
  bool filled;                    // true once filled from the table
  int32_t mic_type;               // the MicType again
};

struct MicArrayRow {
  MicType mic_type;
  const char* image_file;  // in the installed image directory
  MicArrayInfo info;
};

// Indexed by MicType.
inline constexpr MicArrayRow kMicArrayTable[] = {
    {CIRCULAR_6MIC_7BEAM, "circular_6mic_7beam.bix", {6, 7, 6, 1, 0, 0, 360, 1792, true, CIRCULAR_6MIC_7BEAM}},
    {LINEAR_6MIC_8BEAM, "linear_6mic_8beam.bix", {6, 8, 7, 1, 0, 1, 180, 2048, true, LINEAR_6MIC_8BEAM}},
    {LINEAR_4MIC_1BEAM, "linear_4mic_1beam.bix", {4, 1, 1, 0, 0, 1, 180, 256, true, LINEAR_4MIC_1BEAM}},
    {CIRCULAR_4MIC_9BEAM, "circular_4mic_9beam.bix", {4, 9, 8, 1, 0, 0, 360, 2304, true, CIRCULAR_4MIC_9BEAM}},
};

// The most beams any array of the table outputs (beams 0 .. kMostBeams - 1).
inline constexpr int kMostBeams = [] {
  int most = 0;
  for (const MicArrayRow& row : kMicArrayTable) most = row.info.num_beams > most ? row.info.num_beams : most;
  return most;
}();

// The row of mic_type, or null for a value outside the table.
inline const MicArrayRow* FindMicArray(int mic_type) {
  const int rows = static_cast<int>(sizeof(kMicArrayTable) / sizeof(kMicArrayTable[0]));
  return mic_type >= 0 && mic_type < rows ? &kMicArrayTable[mic_type] : nullptr;
}

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_MIC_ARRAY_INFO_H
