#ifndef CANTORIX_SNOWBOY_MANUAL_BEAM_KWS_NODE_H
#define CANTORIX_SNOWBOY_MANUAL_BEAM_KWS_NODE_H
// SnowboyManKwsNode: wake-word spotting on the one beam that the
// application selects, with a confirmation window, a rejection of the
// board's own playback and the automatic move of the chain to listening.
//
// Input: planar 8 ms blocks at 16000 Hz of 3 or more channels from
// QemoAecBeamformingNode: the beams first (channels 0 .. channels - 3), then
// the playback reference, then the score channel (not read). With the
// multi-beam output every beam is selectable, with the single-beam output
// only beam 0. Output: the selected beam's channel, gain-controlled when
// gain control is on, one block per detection cycle of n input blocks.
//
// While the chain waits for the wake word, two Snowboy detectors run every
// cycle, with detection on or off: one on the selected beam (the
// application's sensitivity), one on the raw reference ("0.8" per model).
// With detection on, a beam detection raises the chain's hotword trigger and
// opens a confirmation window; once the beam has been quiet for the
// post-confirm time (SetTriggerPostConfirmThresholdTime, default 80 ms,
// counted in whole cycles) the detection is confirmed for
// DetectHotword/HotwordDetected, unless the reference detector fired at most
// 800 ms before (WARN ">>>> Fake trigger. <<<<"). A confirmation moves the
// chain state to LISTENING_WITH_AEC, or LISTENING after
// SetDoAecWhenListen(false), unless DisableAutoStateTransfer was called.
// With detection off the node passes the selected beam through and still
// reports voice activity, and never raises a trigger.
//
// Directions: GetDirection is the selected beam's bearing, beam g at 60 * g
// degrees (modulo 360), counted as SnowboyMbDoaKwsNode counts its beams
// (snowboy_mb_doa_kws_node.h, "Directions").
//
// SetBeamNum: any time, from any application thread; the next cycle uses
// the new beam. Before the first start the input is unknown and beams 0 to
// 8 (every beam the beamforming node delivers, CIRCULAR_4MIC_9BEAM having
// the most) are kept; a start whose input lacks the kept beam falls back to
// beam 0 (WARN).
//
// Voice activity: the node is always the chain's voice-activity source; a
// second source (another Snowboy node, or a HybridNode with voice
// detection) fails the start with "More than one Vad node is created, which
// is not allowed.".
// A cycle counts as speech when either detector reports sound (with
// detection on or off). The detectors run only while the chain waits for
// the wake word, so the voice activity reads false from the first listening
// cycle on, and
// Cantorix::ListenToSilence in a listening state returns once its silence
// time has passed, whatever is said. Take the command with a fixed-time
// Cantorix::Listen(ms) instead (the demo's --snowboy listens 3000 ms), or
// call ListenToSilence with the chain state left at WAIT_TRIGGER (after
// DisableAutoStateTransfer): the detectors then keep running and their
// sound decision ends the call (a wake word said meanwhile is detected
// again).
//
// Locks: a confirmation moves the chain state (ChainSharedData::state_mutex)
// while holding the node's own mutex; nothing takes the two the other way.
//
// Ownership: the caller owns the node and deletes it after the chain was
// stopped. Threads: the factory, setters, SetBeamNum, GetDirection and
// HotwordDetected on the application's threads; the cycle on the node's
// worker. Both detectors are built by the factory and kept across restarts.
//
// Example:
//   cantorix::SnowboyManKwsNode* kws = cantorix::SnowboyManKwsNode::Create(
//       "common.res", "hey.model", "0.5", 5, true, true, false);
//   kws->Uplink(beams);  facade->RegisterHotwordDetectionNode(kws);
//   facade->Start(&stop);  kws->SetBeamNum(2);
#include <string>

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API SnowboyManKwsNode : public BaseNode, public DirectionManagerNode, public HotwordDetectionNode {
 public:
  // resource: Snowboy resource file; model: comma-separated model files
  // (hotword k = k-th file); sensitivity: one value per model, each from 0
  // to 1 (else the start fails). n_blocks: blocks per detection cycle (with
  // gain control on, n_blocks x 8 ms must be a multiple of 10 ms; a cycle
  // above 16 MiB of input fails the start). enable_kws false: pass-through with voice
  // activity, no detection. interleaved: the output layout.
  static SnowboyManKwsNode* Create(std::string resource, std::string model, std::string sensitivity, int n_blocks,
                                   bool enable_agc, bool enable_kws, bool interleaved);

  virtual ~SnowboyManKwsNode() {}

  // Quiet time after a beam detection before it is confirmed (default 80 ms).
  virtual void SetTriggerPostConfirmThresholdTime(int ms) = 0;
  // The listening state a confirmation moves the chain to:
  // LISTENING_WITH_AEC (true, the default) or LISTENING.
  virtual void SetDoAecWhenListen(bool on) = 0;
  // Confirmations then leave the chain state alone.
  virtual void DisableAutoStateTransfer() = 0;
  // Gain target of the gain control (default 3 dBFS).
  // The gain control is WebRTC's adaptive digital one at 16 kHz: it needs no
  // sound card or mixer.
  virtual void SetAgcTargetLevelDbfs(int dbfs) = 0;
  // The selected beam's bearing: (beam x 60) modulo 360.
  virtual int GetDirection() = 0;
  virtual void SetDirection(int direction) = 0;  // ignored
  // Selects the beam to detect on and pass down; false (and nothing
  // changes) when the input has no such beam.
  virtual bool SetBeamNum(int beam) = 0;
  // The pending detection once: its hotword index, else 0.
  virtual int HotwordDetected() = 0;

 protected:
  SnowboyManKwsNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_SNOWBOY_MANUAL_BEAM_KWS_NODE_H
