#ifndef CANTORIX_SRC_CHAIN_NODES_QEMO_AEC_BEAMFORMING_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_QEMO_AEC_BEAMFORMING_NODE_IMPL_H

#include <cantorix/qemo_aec_beamforming_node.h>
#include <cantorix/qemoug.h>
#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "chain_nodes/mic_array_info.h"
#include "logging.h"

namespace cantorix {

// The beamforming node. The engine's memory and handle are touched only by
// the worker between start and stop; the start, the stop and the destructor
// run on the application's thread. Locks: ChainSharedData::trigger_mutex and
// ChainSharedData::state_mutex, each alone, never one inside the other.
class QemoAecBeamformingNodeImpl : public QemoAecBeamformingNode {
 public:
  static constexpr int kFramesPerBlock = 128;  // 8 ms at 16000 Hz
  static constexpr int kBlockMs = 8;
  static constexpr int kRateHz = 16000;
  static_assert(kBlockMs * kRateHz / 1000 == kFramesPerBlock, "8 ms at 16 kHz is 128 frames");

  // image_dir: where the parameter images are read from, ending in '/'
  // (the factories pass the installed data directory).
  QemoAecBeamformingNodeImpl(MicType mic_type, bool single_beam_output, int ref_channel_index, bool dump_wav,
                             std::string image_dir);
  ~QemoAecBeamformingNodeImpl() override;

  bool OnStartThread() override;
  std::string ProcessBlock(std::string block, bool& exit) override;
  bool OnJoinThread() override;
  void SetAngleForMic0(int angle) override;

 protected:
  // The engine's handle: the driven tests damage the memory behind it.
  qemoug_handle EngineHandle() { return regions; }

 private:
  bool _ReadImage(std::vector<int16_t>& image);
  bool _CheckSystemBlock(const std::vector<int16_t>& image);
  bool _AllocateRegions();
  void _ReleaseRegions();
  void _SizeArrays();
  bool _CheckInputFormat();
  bool _OpenDumps();
  void _CloseDumps();
  void _LogEngineStatus(const qemoug_status& status);
  void _ApplyTrigger();
  void _FollowChainState();

  const bool dump_wav;
  const bool single_beam_output;
  std::vector<SNDFILE*> input_dumps;   // microphones, then the reference
  std::vector<SNDFILE*> output_dumps;  // one, or one per beam
  SF_INFO input_dump_format;
  SF_INFO output_dump_format;
  qemoug_region regions[2];     // regions[0] is the engine handle once initialised
  void* region_memory[2];       // the blocks this node allocated (system allocator)
  std::vector<int16_t> mic_buffer;     // num_mics x 128 used per block
  std::vector<int16_t> ref_buffer;     // 2 x 128: the reference twice
  std::vector<int16_t> engine_output;  // num_beams x 128 (128 single beam)
  std::vector<int16_t> levels, backgrounds, above_background, held_levels;  // per beam, centi-dB
  qemoug_status init_status;
  const int ref_channel_index;
  int input_channels = 0;
  int output_channels = 0;
  MicArrayInfo mic_array_info;
  const MicType mic_type;
  std::atomic<int> angle_for_mic0;  // degrees; set by the application, read once per block
  const std::string image_dir;
  log4cplus::Logger logger;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_QEMO_AEC_BEAMFORMING_NODE_IMPL_H
