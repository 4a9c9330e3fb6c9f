#ifndef CANTORIX_SNOWBOY_1B_DOA_KWS_NODE_H
#define CANTORIX_SNOWBOY_1B_DOA_KWS_NODE_H
// Snowboy1bDoaKwsNode: wake-word spotting on the one beam that the
// beamforming node delivers in single-beam mode, with rejection of the
// board's own playback and the direction of arrival.
//
// Input: planar 8 ms blocks at 16000 Hz of exactly 3 channels, as
// QemoAecBeamformingNode gives them with single-beam output: channel 0 the
// beam (or a microphone), channel 1 the playback reference, channel 2 the
// score channel (element 0 the direction of arrival). The start refuses
// anything else. Output: the beam channel, gain-controlled when gain control
// is on, one block per detection cycle of n input blocks (n x 8 ms).
//
// Every cycle runs two Snowboy detectors while the chain state is
// WAIT_TRIGGER or WAIT_TRIGGER_WITH_AEC: one on the beam (the application's
// sensitivity), one on the reference ("0.8" per model). A beam detection
// raises the chain's hotword trigger at once; it is recorded for
// DetectHotword/HotwordDetected (with the direction of that cycle) unless
// the reference detector fired in the same cycle or at most 800 ms before
// ("Ref-Channel triggered" at DEBUG), or the last recorded detection lies
// less than 800 ms back.
//
// Voice activity: the node is always the chain's voice-activity source; a
// second source (another Snowboy node, or a HybridNode with voice
// detection) fails the start with "More than one Vad node is created, which
// is not allowed.".
// A cycle counts as speech when the beam detector reports sound.
// The detectors run only while the chain waits for the wake word, so the
// voice activity reads false from the first listening cycle on, and
// Cantorix::ListenToSilence in a listening state returns once its silence
// time has passed, whatever is said. Take the command with a fixed-time
// Cantorix::Listen(ms) instead (the demo's --snowboy listens 3000 ms), or
// call ListenToSilence with the chain state left at WAIT_TRIGGER: the
// detectors then keep running and their sound decision ends the call (a
// wake word said meanwhile is detected again).
//
// SetAutoDoaUpdate(true): GetDirection follows the score channel every
// cycle, and detections then only raise the trigger and move the 800 ms
// stamp; HotwordDetected stays 0.
//
// Ownership: the caller owns the node and deletes it after the chain was
// stopped. Threads: factories, setters, GetDirection and HotwordDetected on
// the application's thread (any time); the cycle on the node's worker.
// The Snowboy detectors are built by the factory and kept across restarts.
//
// Example:
//   cantorix::Snowboy1bDoaKwsNode* kws =
//       cantorix::Snowboy1bDoaKwsNode::Create("common.res", "hey.model", "0.5");
//   kws->Uplink(beamforming);  facade->RegisterHotwordDetectionNode(kws);
//   facade->RegisterDirectionManagerNode(kws);  facade->RegisterOutputNode(kws);
#include <string>

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API Snowboy1bDoaKwsNode : public BaseNode, public DirectionManagerNode, public HotwordDetectionNode {
 public:
  // resource: Snowboy resource file; model: comma-separated model files
  // (hotword k = k-th file); sensitivity: one value per model, comma-separated,
  // each from 0 to 1 (else the start fails). Cycles of 5 blocks (40 ms),
  // gain control on, planar output.
  static Snowboy1bDoaKwsNode* Create(std::string resource, std::string model, std::string sensitivity);
  // Cycles of n_blocks blocks (n_blocks x 8 ms must be a multiple of 10 ms
  // with gain control on; a cycle above 16 MiB of input fails the start),
  // gain control on, planar output.
  static Snowboy1bDoaKwsNode* Create(std::string resource, std::string model, std::string sensitivity,
                                     int n_blocks);
  static Snowboy1bDoaKwsNode* Create(std::string resource, std::string model, std::string sensitivity,
                                     int n_blocks, bool enable_agc, bool interleaved);

  virtual ~Snowboy1bDoaKwsNode() {}

  // Stored only: this node has no confirmation window and no state transfer.
  virtual void SetTriggerPostConfirmThresholdTime(int ms) = 0;
  virtual void SetDoAecWhenListen(bool on) = 0;
  virtual void DisableAutoStateTransfer() = 0;
  // Gain target of the gain control (default 6 dBFS).
  // The gain control is WebRTC's adaptive digital one at 16 kHz: it needs no
  // sound card or mixer.
  virtual void SetAgcTargetLevelDbfs(int dbfs) = 0;
  virtual void SetAutoDoaUpdate(bool on) = 0;
  // Direction of arrival, 0..359 degrees (0 before any detection).
  virtual int GetDirection() = 0;
  virtual void SetDirection(int direction) = 0;  // ignored
  // The pending detection once: its hotword index, else 0.
  virtual int HotwordDetected() = 0;

 protected:
  Snowboy1bDoaKwsNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_SNOWBOY_1B_DOA_KWS_NODE_H
