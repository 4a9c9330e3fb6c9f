#ifndef CANTORIX_HYBRID_NODE_H
#define CANTORIX_HYBRID_NODE_H

// HybridNode: WebRTC noise suppression, automatic gain control and
// voice-activity detection on its uplink's audio.
//
// The node re-cuts whatever block length its uplink delivers into 10 ms
// pieces, processes each, and re-cuts the processed pieces into blocks of the
// input length again (same rate and channels; 1 to 8 channels). Output blocks
// are interleaved or planar as the factory's interleaved flag says.
//
// - Voice detection: after every 10 ms piece the decision is written into
//   ChainSharedData::vad_active (read by Cantorix::ListenToSilence); a chain
//   holds at most one node that provides voice activity.
// - Gain control (agc_type, an AgcType of cantorix/audio_processing_types.h):
//   1 fixed digital, 2 adaptive digital, 3 adaptive analog through the
//   capture gain of sound card "hw:00", driven to its maximum while the chain
//   state is LISTENING or LISTENING_WITH_AEC.
// - Levels 0..3: noise suppression low .. very high; voice-detection
//   likelihood very low .. high.
//
// Only adaptive analog gain control needs the mixer of card "hw:00": the
// node opens it at its first start, and without it the start fails with an
// ERROR. The start also fails on an input rate below 1600 Hz (or above
// 768000 Hz), which WebRTC cannot process. Ownership: the caller owns the node and deletes it
// after the chain was stopped. Threads: factories and linking on the
// application's thread; the node's work on its own worker thread.
//
// Example:
//   cantorix::HybridNode* ns = cantorix::HybridNode::CreateNsOnly(2, false);
//   ns->Uplink(selector);  ...  facade->Start(&stop);

#include <cantorix/audio_processing_types.h>
#include <cantorix/base_node.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API HybridNode : public BaseNode {
 public:
  // Each returns a new node owned by the caller, or null for a level outside
  // 0..3 or a gain control type outside 1..3.
  static HybridNode* CreateNsOnly(int ns_level, bool interleaved);
  static HybridNode* CreateAgcOnly(int agc_type, int agc_target_dbfs, bool interleaved);
  static HybridNode* CreateVadOnly(int vad_level, bool interleaved);

 protected:
  HybridNode() {}
};

// The full hybrid node: noise suppression when enable_ns, gain control
// unless agc_type is NO_AGC (0), voice detection when enable_vad. Null when
// ns_level, agc_type or vad_level lies outside 0..3, whatever the flags.
CANTORIX_API HybridNode* Create(bool enable_ns, int ns_level, int agc_type, int agc_target_dbfs, bool enable_vad,
                                int vad_level, bool interleaved);

}  // namespace cantorix

#endif  // CANTORIX_HYBRID_NODE_H
