/*
 * Turns each block of interleaved 48 kHz float frames into a planar block of 16-bit samples, with
 * one FIR decimator per output channel. Init releases any earlier set-up, checks the channel
 * counts and sizes every buffer, so a block allocates only its result; states_ gives each channel
 * its own filter state. ProcessBlock copies the block in, splits it into channels, decimates and
 * converts each captured channel, and leaves the extra output channels zero. IsReady, which is
 * true only while instances_ is filled, lets ProcessBlock return an empty string before Init or
 * after Release.
 */
#include "capture_decimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "block_samples.h"

namespace cantorix {

std::int16_t FloatSampleToInt16(float v) {
  const double scaled = static_cast<double>(v) * 32767.0;
  std::int32_t whole = 0;
  if (std::isnan(scaled)) {
    whole = 0;
  } else if (scaled >= 2147483647.0) {
    whole = std::numeric_limits<std::int32_t>::max();
  } else if (scaled <= -2147483648.0) {
    whole = std::numeric_limits<std::int32_t>::min();
  } else {
    whole = static_cast<std::int32_t>(scaled);  // truncates toward zero
  }
  // The uint16 cast keeps the value modulo 65536, so 32768 becomes 0x8000 and reads back as
  // -32768.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(whole));  // low 16 bits
}

bool CaptureDecimator::Init(int captured_channels, int output_channels) {
  Release();
  // The output channels beyond the captured ones only pad the output with zero channels, so there
  // can never be fewer outputs than captured channels.
  if (captured_channels <= 0 || output_channels < captured_channels) return false;
  // Release has already run, so a failure here leaves nothing allocated and IsReady false.
  if (!InitFirDecimatorLibrary()) return false;
  captured_channels_ = captured_channels;
  output_channels_ = output_channels;
  const auto outputs = static_cast<std::size_t>(output_channels);
  instances_.resize(outputs);
  states_.assign(outputs * kStateFloats, 0.0f);
  interleaved_.assign(static_cast<std::size_t>(kCaptureBlockFrames) * captured_channels, 0.0f);
  planar_in_.assign(outputs * kCaptureBlockFrames, 0.0f);
  planar_out_.assign(outputs * kDecimatedBlockFrames, 0.0f);
  for (std::size_t c = 0; c < outputs; ++c) {
    // 384 is a multiple of 3: the set-up cannot refuse it.
    InitFirDecimator(&instances_[c], kDecimationTapCount, kDecimationFactor, DecimationTaps(),
                     &states_[c * kStateFloats], kCaptureBlockFrames);
  }
  return true;
}

void CaptureDecimator::Release() {
  captured_channels_ = 0;
  output_channels_ = 0;
  // Give the memory back: a stopped node holds nothing.
  std::vector<ne10_fir_decimate_instance_f32_t>().swap(instances_);
  std::vector<float>().swap(states_);
  std::vector<float>().swap(interleaved_);
  std::vector<float>().swap(planar_in_);
  std::vector<float>().swap(planar_out_);
}

std::string CaptureDecimator::ProcessBlock(const std::string& block) {
  if (!IsReady()) return std::string();
  const std::size_t captured = static_cast<std::size_t>(captured_channels_);
  // With 2 captured channels and 384 frames this is 3072 bytes; a 1000-byte block fills 1000 of
  // them and the remaining 2072 become zero.
  const std::size_t block_bytes = interleaved_.size() * sizeof(float);
  const std::size_t taken = std::min(block.size(), block_bytes);
  std::memcpy(interleaved_.data(), block.data(), taken);
  std::memset(reinterpret_cast<char*>(interleaved_.data()) + taken, 0, block_bytes - taken);

  // Split into planar channels; planar_in_ beyond the captured channels
  // stays zero from Init.
  for (std::size_t c = 0; c < captured; ++c) {
    float* channel = &planar_in_[c * kCaptureBlockFrames];
    for (std::size_t f = 0; f < static_cast<std::size_t>(kCaptureBlockFrames); ++f) {
      // Frame f of channel c sits at f * captured + c; with 2 channels, frame 5 of channel 1 is
      // element 11.
      channel[f] = interleaved_[f * captured + c];
    }
  }

  // The string starts zeroed, so the skipped extra channels need no writes; with 8 outputs it is 8
  // x 128 x 2 = 2048 bytes.
  std::string out(static_cast<std::size_t>(output_channels_) * kDecimatedBlockFrames * sizeof(std::int16_t),
                  '\0');
  std::int16_t* samples = BlockSamples(out);
  // Extra channels carry only zeros: their decimators would give zeros, so
  // they are not run and their samples stay zero.
  for (std::size_t c = 0; c < captured; ++c) {
    float* decimated = &planar_out_[c * kDecimatedBlockFrames];
    // Each channel takes 384 frames in and leaves 128 in planar_out_.
    RunFirDecimator(&instances_[c], &planar_in_[c * kCaptureBlockFrames], decimated, kCaptureBlockFrames);
    std::int16_t* channel_out = samples + c * kDecimatedBlockFrames;
    for (std::size_t f = 0; f < static_cast<std::size_t>(kDecimatedBlockFrames); ++f) {
      channel_out[f] = FloatSampleToInt16(decimated[f]);
    }
  }
  return out;
}

}  // namespace cantorix
