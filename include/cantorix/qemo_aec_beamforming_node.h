#ifndef CANTORIX_QEMO_AEC_BEAMFORMING_NODE_H
#define CANTORIX_QEMO_AEC_BEAMFORMING_NODE_H

// QemoAecBeamformingNode: runs the fixed-point voice-enhancement engine
// (qemoug.h) inside the chain, once per 8 ms block.
//
// Input: planar blocks of 16-bit samples at 16000 Hz, 8 ms (128 frames);
// channels 0 .. microphones - 1 are the array's microphones, channel
// ref_channel_index the board's playback reference; other channels are
// ignored.
//
// Output: planar 8 ms blocks at 16000 Hz. Let k be the number of beam
// channels (the array's beam count, or 1 with single_beam_output, the beam
// the engine cross-fades to). Channels 0 .. k - 1 hold the beams, channel k
// the input reference unchanged, channel k + 1 the score channel that every
// keyword-spotting node reads, B = the array's beam count:
//   element 0         direction of arrival in degrees
//   elements 1 .. B   the above-background level of each beam (all B beams,
//                     also with single_beam_output)
//   element B + 1     the beam the engine reports; B + 2 the beam it plays
//   the rest          0
// The output format's `extra` field carries the MicType.
//
// The arrays (the shipped parameter images are built for these positions).
// Angles are degrees in the array's plane, 0 along +x, increasing toward +y
// (counterclockwise seen from above); a beam's angle is the direction of
// the talker it listens to.
//   CIRCULAR_6MIC_7BEAM  radius 46.3 mm, microphone k at 60 k degrees
//                        (k = 0..5: +x through microphone 0).
//                        Beams 0..5 toward 60 (g + 1) degrees (60, 120, ...,
//                        300, 0); beam 6 the whole array, undirected.
//   CIRCULAR_4MIC_9BEAM  radius 32 mm, microphone k at 90 k degrees (k = 0..3).
//                        Beams 0..7 toward 45 g degrees; beam 8 the whole array.
//   LINEAR_6MIC_8BEAM    on the x axis, 35 mm apart, centred: microphone k at
//                        x = (k - 2.5) x 35 mm (-87.5 .. +87.5 mm); +y is the
//                        side the array faces. Beams 0..6 toward 180 - 30 g
//                        degrees (180 = microphone 0's end, 90 = straight
//                        ahead, 0 = microphone 5's end); beam 7 the whole array.
//   LINEAR_4MIC_1BEAM    on the x axis, 32 mm apart: x = -48, -16, 16, 48 mm.
//                        One beam, steered toward 0 degrees (microphone 3's end).
//
// Direction of arrival (score channel element 0), from the beam g the engine
// reports:
//   circular 6: 60 (g + 1) + the angle for microphone 0, moved 30 degrees
//     toward a neighbouring beam when the beams' levels above background
//     point there (differences of more than 10): a 30-degree grid. Beam 6,
//     the whole array, gives 30, 60 or 90 (beams 4, 5 and 0 decide);
//   circular 4: 45 g + the angle for microphone 0 (beam 8 gives 0);
//   both modulo 360, negative when the angle makes the sum negative;
//   linear 6: 180 - 30 g, no angle added (beam 7, the whole array, gives -30);
//   linear 4: always 0: a single-beam array tells no direction.
// What GetDirection returns, by keyword node: Ostrel1bDoaKwsNode and
// Snowboy1bDoaKwsNode the direction of the block of the detection, taken
// into 0..359 (-30 reads 330); OstrelManBeamKwsNode the same value as
// delivered (-30 stays -30), whichever beam the application selected;
// SnowboyMbDoaKwsNode and SnowboyManKwsNode count beam g at 60 g degrees
// (the decided or the selected beam), without the angle for microphone 0:
// they agree with the above after SetAngleForMic0(-60).
//
// The start reads the array's parameter image from the installed data
// directory (<datadir>/cantorix/qemo/config/, fixed at build time), builds a
// fresh engine on every start (all engine state starts from scratch) and
// refuses, with an ERROR line, an image or an input format that does not fit
// the MicType. With dump_wav the node writes every input and output channel
// to mono 16 kHz WAV files in the working directory
// ("qemo_aec_beamforming_node_in_<n>.wav", "..._ref_in.wav", "..._out.wav"
// or "..._out_<beam>.wav"), rewritten from their beginning at every start.
//
// While the chain waits for the wake word (WAIT_TRIGGER, WAIT_TRIGGER_WITH_AEC)
// the node empties a downlink queue that holds more than 100 blocks; while it
// listens, nothing is dropped. A raised ChainSharedData::hotword_triggered
// freezes the engine's background level estimate for 800 ms at the next
// block and is cleared.
//
// Ownership: the caller owns the node and deletes it after the chain was
// stopped. Threads: the factories, SetAngleForMic0 and the chain start and
// stop run on the application's thread; the engine runs on the node's worker.
//
//   cantorix::QemoAecBeamformingNode* beams =
//       cantorix::QemoAecBeamformingNode::Create(cantorix::CIRCULAR_6MIC_7BEAM, false, 6);
//   beams->Uplink(file_node);  ...  facade->Start(&stop);

#include <cantorix/base_node.h>
#include <cantorix/export.h>

namespace cantorix {

// The microphone array the node is built for. The underlying type is fixed:
// any int is a well-defined value, and the start refuses the ones not listed.
enum MicType : int {
  CIRCULAR_6MIC_7BEAM = 0,  // circular, 6 microphones, 7 beams
  LINEAR_6MIC_8BEAM = 1,    // linear, 6 microphones, 8 beams
  LINEAR_4MIC_1BEAM = 2,    // linear, 4 microphones, 1 beam
  CIRCULAR_4MIC_9BEAM = 3   // circular, 4 microphones, 9 beams
};

class CANTORIX_API QemoAecBeamformingNode : public BaseNode {
 public:
  // A new node owned by the caller; nothing is checked here, every test
  // happens at start. The first form writes no dumps.
  static QemoAecBeamformingNode* Create(MicType mic_type, bool single_beam_output, int ref_channel_index);
  static QemoAecBeamformingNode* Create(MicType mic_type, bool single_beam_output, int ref_channel_index,
                                        bool dump_wav);

  // Degrees that the circular arrays add to the direction of arrival (the
  // angle at which microphone 0 sits for the application). Any thread, any
  // time; takes effect at the next block. 0 until set.
  virtual void SetAngleForMic0(int angle) = 0;

 protected:
  QemoAecBeamformingNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_QEMO_AEC_BEAMFORMING_NODE_H
