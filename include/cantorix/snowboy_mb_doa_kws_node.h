#ifndef CANTORIX_SNOWBOY_MB_DOA_KWS_NODE_H
#define CANTORIX_SNOWBOY_MB_DOA_KWS_NODE_H
// SnowboyMbDoaKwsNode: wake-word spotting on the six beams of a circular
// six-microphone array at once, with a decision on the talker's beam, a
// rejection of the board's own playback and the automatic move of the chain
// to listening.
//
// Input: the multi-beam output of a QemoAecBeamformingNode built for
// CIRCULAR_6MIC_7BEAM: planar 8 ms blocks at 16000 Hz of exactly 9
// channels: beams 0..5, the whole-array beam 6, the playback reference, the
// score channel (elements 1..6: each beam's level above its background).
// The start refuses anything else. Output: one beam's channel per detection
// cycle of n input blocks (n x 8 ms), gain-controlled when gain control is
// on: the whole-array beam 6 until the first decision, then the decided beam
// (or beam 6 again after a "close" decision).
//
// While the chain waits for the wake word, seven Snowboy detectors run every
// cycle: one per beam 0..5 (the application's sensitivity) and one on the
// raw reference ("0.8" per model). A beam whose detector fires while its
// level rose above background opens a trigger window (and raises the
// chain's hotword trigger once); further beam triggers keep it open. Once no
// beam has triggered for the post-confirm time (SetTriggerPostConfirmThreshold
// Time, default 80 ms), the window is decided:
// - rejected (WARN ">>>> Fake trigger. <<<<", nothing recorded) when the
//   reference detector fired at most 800 ms before;
// - otherwise the highest-scoring beam, or the point between it and the
//   strongest other beam when those two are neighbours, gives the direction
//   and the hotword index for DetectHotword/HotwordDetected (the result of
//   the highest-scoring beam); unless DisableAutoStateTransfer was called,
//   the chain state becomes LISTENING_WITH_AEC, or LISTENING after
//   SetDoAecWhenListen(false).
//
// Directions: beam g counts as 60 * g degrees (between beams 5 and 0: 330),
// whatever the beamforming node's angle for microphone 0. The beamforming
// node's own direction of arrival puts beam g at 60 * (g + 1) degrees plus
// that angle; the two agree after SetAngleForMic0(-60).
//
// Voice activity: the node is always the chain's voice-activity source; a
// second source (another Snowboy node, or a HybridNode with voice
// detection) fails the start with "More than one Vad node is created, which
// is not allowed.".
// A cycle counts as speech when any beam detector reports sound.
// The detectors run only while the chain waits for the wake word, so the
// voice activity reads false from the first listening cycle on, and
// Cantorix::ListenToSilence in a listening state returns once its silence
// time has passed, whatever is said. Take the command with a fixed-time
// Cantorix::Listen(ms) instead (the demo's --snowboy listens 3000 ms), or
// call ListenToSilence with the chain state left at WAIT_TRIGGER (after
// DisableAutoStateTransfer): the detectors then keep running and their
// sound decision ends the call (a wake word said meanwhile is detected
// again).
//
// Ownership: the caller owns the node and deletes it after the chain was
// stopped. Threads: factories, setters, GetDirection and HotwordDetected on
// the application's thread (any time); the cycle on the node's worker. The
// seven detectors are built by the factory and kept across restarts.
//
// Example:
//   cantorix::QemoAecBeamformingNode* beams =
//       cantorix::QemoAecBeamformingNode::Create(cantorix::CIRCULAR_6MIC_7BEAM, true, 6);
//   cantorix::SnowboyMbDoaKwsNode* kws =
//       cantorix::SnowboyMbDoaKwsNode::Create("common.res", "hey.model", "0.5");
//   kws->Uplink(beams);  facade->RegisterHotwordDetectionNode(kws);
//   facade->RegisterDirectionManagerNode(kws);  facade->RegisterOutputNode(kws);
#include <string>

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API SnowboyMbDoaKwsNode : public BaseNode, public DirectionManagerNode, public HotwordDetectionNode {
 public:
  // resource: Snowboy resource file; model: comma-separated model files
  // (hotword k = k-th file); sensitivity: one value per model, comma-separated,
  // each from 0 to 1 (else the start fails). Cycles of 1 block (8 ms),
  // gain control off, planar output.
  static SnowboyMbDoaKwsNode* Create(std::string resource, std::string model, std::string sensitivity);
  // Cycles of n_blocks blocks (a cycle above 16 MiB of input fails the
  // start), gain control off, planar output.
  static SnowboyMbDoaKwsNode* Create(std::string resource, std::string model, std::string sensitivity,
                                     int n_blocks);
  // With gain control on, n_blocks x 8 ms must be a multiple of 10 ms.
  static SnowboyMbDoaKwsNode* Create(std::string resource, std::string model, std::string sensitivity,
                                     int n_blocks, bool enable_agc, bool interleaved);

  virtual ~SnowboyMbDoaKwsNode() {}

  // Quiet time after the last beam trigger before the window is decided
  // (default 80 ms; counted in whole cycles).
  virtual void SetTriggerPostConfirmThresholdTime(int ms) = 0;
  // The listening state a decision moves the chain to: LISTENING_WITH_AEC
  // (true, the default) or LISTENING.
  virtual void SetDoAecWhenListen(bool on) = 0;
  // Decisions then leave the chain state alone.
  virtual void DisableAutoStateTransfer() = 0;
  // Gain target of the gain control (default 3 dBFS).
  // The gain control is WebRTC's adaptive digital one at 16 kHz: it needs no
  // sound card or mixer.
  virtual void SetAgcTargetLevelDbfs(int dbfs) = 0;
  // Direction of the last decision, 0..359 degrees (0 before the first).
  virtual int GetDirection() = 0;
  virtual void SetDirection(int direction) = 0;  // ignored
  // The pending detection once: its hotword index, else 0.
  virtual int HotwordDetected() = 0;

 protected:
  SnowboyMbDoaKwsNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_SNOWBOY_MB_DOA_KWS_NODE_H
