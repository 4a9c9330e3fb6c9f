#ifndef CANTORIX_SRC_CAPTURE_DECIMATOR_H
#define CANTORIX_SRC_CAPTURE_DECIMATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "decimation_taps.h"
#include "fir_decimator_library.h"

namespace cantorix {

// 16-bit sample of a float sample: v * 32767 in double, truncated toward
// zero, low 16 bits kept. No saturation, so a sample beyond full scale wraps
// (1.5 -> -16386; 1.0000387 * 32767 -> 32768 -> -32768). Values whose
// product leaves the 32-bit range clamp to it first and NaN gives 0, as the
// board's float-to-integer conversion does, instead of undefined behaviour.
std::int16_t FloatSampleToInt16(float v);

// The processing step shared by the device capture nodes: one 8 ms block of
// interleaved 32-bit float frames at 48 kHz in, one planar block of 16-bit
// samples at 16 kHz out (128 frames per channel), each captured channel
// low-passed and decimated by 3, output channels beyond the captured ones
// zero.
//
// Threads: Init and Release on the thread that starts and stops the node,
// while no block step runs; ProcessBlock on the node's worker thread.
// Buffers are sized by Init; a block allocates only the string it returns.
class CaptureDecimator {
 public:
  // Makes one decimator per output channel with zero state. False when the
  // decimator library cannot be initialised; nothing is kept then.
  bool Init(int captured_channels, int output_channels);
  void Release();
  bool IsReady() const { return !instances_.empty(); }

  // block: kCaptureBlockFrames interleaved float frames of the captured
  // channels (a shorter block is taken as zero-padded, a longer one is cut).
  std::string ProcessBlock(const std::string& block);

  int captured_channels() const { return captured_channels_; }
  int output_channels() const { return output_channels_; }

 private:
  static constexpr int kStateFloats = kDecimationTapCount + kCaptureBlockFrames - 1;  // 928

  int captured_channels_ = 0;
  int output_channels_ = 0;
  std::vector<ne10_fir_decimate_instance_f32_t> instances_;  // one per output channel
  std::vector<float> states_;       // output channels x kStateFloats
  std::vector<float> interleaved_;  // kCaptureBlockFrames x captured channels
  std::vector<float> planar_in_;    // output channels x kCaptureBlockFrames
  std::vector<float> planar_out_;   // output channels x kDecimatedBlockFrames
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CAPTURE_DECIMATOR_H
