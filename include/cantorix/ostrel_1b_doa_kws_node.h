#ifndef CANTORIX_OSTREL_1B_DOA_KWS_NODE_H
#define CANTORIX_OSTREL_1B_DOA_KWS_NODE_H
// Ostrel1bDoaKwsNode: wake-word spotting with the library's own hotword
// engine (ostrel_hotword.h) on the one beam that the beamforming node
// delivers in single-beam mode, with the direction of arrival.
//
// Input: planar 8 ms blocks at 16000 Hz of exactly 3 channels, as
// QemoAecBeamformingNode gives them with single-beam output: channel 0 the
// beam (or a microphone), channel 1 the playback reference (not used: the
// board's own playback is the echo canceller's to remove), channel 2 the
// score channel (element 0 the direction of arrival). The start refuses
// anything else. Output: the beam channel, gain-controlled when gain control
// is on, one planar block per detection cycle of 5 input blocks (40 ms).
//
// The start loads the model directory and creates the engine's detectors;
// the stop releases them, so every start reads the model again. The
// sensitivity becomes the engine's threshold
// (ostrel_hotword_sensitivity_to_threshold); a start with a sensitivity
// outside 0..1 ("... cannot set sensitivity 1.5: it must be a number from 0
// to 1."), or whose threshold is negative or not a number ("... cannot set
// sensitivity."), is refused.
//
// Every cycle, while the chain state is WAIT_TRIGGER or
// WAIT_TRIGGER_WITH_AEC, the detector runs on the cycle's 640 samples; it
// fires when the largest confidence exceeds the threshold. After cycles it
// did not run (the chain listened) it starts with a fresh history, so a
// wake phrase heard before listening cannot fire again afterwards. A firing raises
// the chain's hotword trigger at once; it is recorded for
// DetectHotword/HotwordDetected (index 1, with the direction of that cycle)
// unless the last recorded detection lies less than 2.4 s back. A failed
// detector run is logged at ERROR and that cycle outputs nothing.
//
// Voice activity: the node gives none. For Cantorix::ListenToSilence put a
// HybridNode with voice detection below it, the chain's only source
// (examples/farfield/farfield.cpp). Model folders: README.md, "Making a
// personal wake-word model".
//
// Ownership: the caller owns the node and deletes it after the chain was
// stopped. Threads: factory, setters, GetDirection and HotwordDetected on
// the application's thread (any time); the cycle on the node's worker.
//
// Example:
//   cantorix::Ostrel1bDoaKwsNode* kws =
//       cantorix::Ostrel1bDoaKwsNode::Create("/path/to/model", 0.5f, true, false);
//   kws->Uplink(beamforming);  facade->RegisterHotwordDetectionNode(kws);
//   facade->RegisterDirectionManagerNode(kws);  facade->RegisterOutputNode(kws);
#include <string>

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API Ostrel1bDoaKwsNode : public BaseNode, public DirectionManagerNode, public HotwordDetectionNode {
 public:
  // model_dir: a hotword model directory (read at every start); sensitivity:
  // as ostrel_hotword_sensitivity_to_threshold takes it; enable_agc: gain
  // control on the beam. The last argument is ignored (the output is
  // planar). Nothing is read here.
  static Ostrel1bDoaKwsNode* Create(std::string model_dir, float sensitivity, bool enable_agc, bool interleaved);

  virtual ~Ostrel1bDoaKwsNode() {}

  // Stored only: this node has no confirmation window and no state transfer.
  virtual void SetTriggerPostConfirmThresholdTime(int ms) = 0;
  virtual void SetDoAecWhenListen(bool on) = 0;
  virtual void DisableAutoStateTransfer() = 0;
  // Gain target of the gain control (default 6 dBFS).
  // The gain control is WebRTC's adaptive digital one at 16 kHz: it needs no
  // sound card or mixer.
  virtual void SetAgcTargetLevelDbfs(int dbfs) = 0;
  // Direction of the last recorded detection, 0..359 degrees (0 before).
  virtual int GetDirection() = 0;
  virtual void SetDirection(int direction) = 0;  // ignored
  // The pending detection once: 1, else 0.
  virtual int HotwordDetected() = 0;

 protected:
  Ostrel1bDoaKwsNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_OSTREL_1B_DOA_KWS_NODE_H
