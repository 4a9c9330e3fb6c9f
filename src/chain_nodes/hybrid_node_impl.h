#ifndef CANTORIX_SRC_CHAIN_NODES_HYBRID_NODE_IMPL_H
#define CANTORIX_SRC_CHAIN_NODES_HYBRID_NODE_IMPL_H

#include <cantorix/hybrid_node.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_processing_module.h"
#include "block_length_governor.h"
#include "logging.h"

namespace cantorix {

// What a hybrid node does, as its factories fill it in.
struct HybridNodeSettings {
  bool enable_ns = false;
  int ns_level = 0;  // 0..3
  bool enable_aec = false;
  int aec_level = 0;
  int agc_type = NO_AGC;  // AgcType; anything but 1..3 means none
  int agc_target_dbfs = 0;
  bool enable_vad = false;
  int vad_level = 0;         // 0..3
  bool interleaved = false;  // the output layout
};

// The hybrid node's state. FetchBlock takes the uplink's blocks through the
// common uplink wait and cuts them into the 10 ms pieces WebRTC processes
// (through the input re-blocker, or the accumulator for interleaved input),
// since one uplink block need not hold a whole number of pieces; ProcessBlock
// gathers the processed pieces back into blocks of the input length.
//
// Locks: the uplink's queue mutex for this link, ChainSharedData::exit_mutex
// taken inside it (never the reverse), both in the common wait; the
// chain-state and voice-activity mutexes alone.
class HybridNodeImpl : public HybridNode {
 public:
  static constexpr int kMaxChannels = BlockLengthGovernor::kMaxChannels;

  explicit HybridNodeImpl(const HybridNodeSettings& settings);
  ~HybridNodeImpl() override;

  bool OnStartThread() override;
  // The next planar 10 ms piece, or an empty block when the uplink block it
  // took did not complete one or the chain is exiting.
  std::string FetchBlock(bool& exit) override;
  // The next planar output block of the input length, or an empty block.
  std::string ProcessBlock(std::string piece, bool& exit) override;
  bool OnJoinThread() override;

 private:
  std::string _FetchPlanar(bool& exit);
  std::string _FetchInterleaved(bool& exit);
  // The next uplink block of the input size; empty with exit set when there
  // is no uplink or the chain is exiting, empty alone when the block had the
  // wrong size (it is dropped with a line).
  std::string _NextUplinkBlock(bool& exit);
  bool _AcceptsInputBlock(const std::string& block);
  std::string _DeinterleavePiece(const std::string& interleaved_piece);
  void _BuildModule();

  const HybridNodeSettings settings;  // agc_type is NO_AGC unless 1..3
  const bool enable_agc;

  std::unique_ptr<AudioProcessingModule> module;  // made at the first start
  int module_rate_hz = 0;                         // the format the module and
  int module_channels = 0;                        // re-blockers were made for

  int piece_frames = 0;  // 10 ms
  int sample_rate = 0;
  int block_ms = 0;      // input and output block length
  int piece_ms = 0;      // always 10
  int channels = 0;
  size_t input_block_bytes = 0;
  size_t piece_bytes = 0;
  int last_listening_state = 0;  // worker thread only

  std::vector<short> deinterleave_scratch;  // piece_frames x channels
  std::vector<short*> deinterleave_ptrs;
  std::unique_ptr<BlockLengthGovernor> input_reblocker;   // planar input only
  std::unique_ptr<BlockLengthGovernor> output_reblocker;  // 10 ms pieces in
  std::string interleaved_accumulator;

  log4cplus::Logger logger;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_HYBRID_NODE_IMPL_H
