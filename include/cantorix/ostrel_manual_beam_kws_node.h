#ifndef CANTORIX_OSTREL_MANUAL_BEAM_KWS_NODE_H
#define CANTORIX_OSTREL_MANUAL_BEAM_KWS_NODE_H
// OstrelManBeamKwsNode: wake-word spotting with the library's own hotword
// engine (ostrel_hotword.h) on the beam that the application selects.
//
// Input: planar 8 ms blocks at 16000 Hz of 3 channels or more, as
// QemoAecBeamformingNode gives them: the beams first (all of them, or the
// one cross-faded beam with single-beam output), the playback reference
// second to last (not used), the score channel last (element 0 the
// direction of arrival). Output: the selected beam, gain-controlled when
// gain control is on, one planar block per cycle of 5 input blocks (40 ms).
//
// With detection on, the start loads the model directory and creates the
// engine's detectors, and the stop releases them; the detection rule is
// Ostrel1bDoaKwsNode's (largest confidence above the threshold, recorded
// detections at least 2.4 s apart, index 1, a fresh detector history after
// cycles it did not run), and the direction recorded is
// the score channel's exactly as delivered (it may be negative). With
// detection off no model is read: the node passes the selected beam on.
//
// SetBeamNum picks the beam, 0 .. input channels - 3; the next completed
// cycle uses it. Before the first start beams 0 to 8 (every beam the
// beamforming node delivers, CIRCULAR_4MIC_9BEAM having the most) are kept;
// a start whose input has fewer beams falls back to beam 0 (WARN).
//
// Voice activity: the node gives none. For Cantorix::ListenToSilence put a
// HybridNode with voice detection below it, the chain's only source
// (examples/farfield/farfield.cpp). Model folders: README.md, "Making a
// personal wake-word model".
//
// Ownership: the caller owns the node and deletes it after the chain was
// stopped. Threads: factory, setters, SetBeamNum, GetDirection and
// HotwordDetected on the application's thread (any time); the cycle on the
// node's worker.
//
// Example:
//   cantorix::OstrelManBeamKwsNode* kws =
//       cantorix::OstrelManBeamKwsNode::Create("/path/to/model", 0.5f, true, true, false);
//   kws->Uplink(beamforming);  ...  facade->Start(&stop);  kws->SetBeamNum(2);
#include <string>

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API OstrelManBeamKwsNode : public BaseNode, public DirectionManagerNode, public HotwordDetectionNode {
 public:
  // model_dir, sensitivity, enable_agc: as for Ostrel1bDoaKwsNode;
  // enable_kws: detection on. The last argument is ignored (the output is
  // planar). Nothing is read here.
  static OstrelManBeamKwsNode* Create(std::string model_dir, float sensitivity, bool enable_agc, bool enable_kws,
                                      bool interleaved);

  virtual ~OstrelManBeamKwsNode() {}

  // Stored only: this node has no confirmation window and no state transfer.
  virtual void SetTriggerPostConfirmThresholdTime(int ms) = 0;
  virtual void SetDoAecWhenListen(bool on) = 0;
  virtual void DisableAutoStateTransfer() = 0;
  // Gain target of the gain control (default 6 dBFS).
  // The gain control is WebRTC's adaptive digital one at 16 kHz: it needs no
  // sound card or mixer.
  virtual void SetAgcTargetLevelDbfs(int dbfs) = 0;
  // Direction of the last recorded detection, as the score channel gave it.
  virtual int GetDirection() = 0;
  virtual void SetDirection(int direction) = 0;  // ignored
  // Selects the beam detected on and output; false (INFO "Fail to set beam
  // number, out of range. ") when beam is negative or beyond the input's.
  virtual bool SetBeamNum(int beam) = 0;
  // The pending detection once: 1, else 0.
  virtual int HotwordDetected() = 0;

 protected:
  OstrelManBeamKwsNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_OSTREL_MANUAL_BEAM_KWS_NODE_H
