// The beamforming node driven step by step on the test's thread
// (tests/support/driven_node.h), and the blocks its tests feed it.
#ifndef CANTORIX_TESTS_BEAMFORMING_NODE_DRIVEN_NODE_H
#define CANTORIX_TESTS_BEAMFORMING_NODE_DRIVEN_NODE_H

#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chain_nodes/qemo_aec_beamforming_node_impl.h"
#include "tests/support/driven_node.h"

namespace beamforming_test {

constexpr int kFrames = 128;

// The images the build generates (tools/qemo-images).
inline std::string ShippedImageDir() { return std::string(CANTORIX_BINARY_DIR) + "/qemo/config/"; }

inline cantorix::StreamFormat PlanarInput(int channels, int block_ms = 8, int rate_hz = 16000) {
  return cantorix::StreamFormat{cantorix::FILE_COLLECTOR_NODE, 0, block_ms, rate_hz, channels, false};
}

// The node with the build's shipped images by default.
class DrivenNode : public cantorix_test::Driven<cantorix::QemoAecBeamformingNodeImpl> {
 public:
  DrivenNode(cantorix::MicType mic_type, bool single_beam, int ref_channel, bool dump_wav,
             std::string image_dir = ShippedImageDir())
      : Driven(mic_type, single_beam, ref_channel, dump_wav, std::move(image_dir)) {}
  qemoug_handle Handle() { return EngineHandle(); }
};

// Planar blocks of independent white noise per channel (fixed seed), RMS
// about `rms` on the 16-bit scale.
class NoiseBlocks {
 public:
  NoiseBlocks(int channels, double rms, uint32_t seed) : channels_(channels), rms_(rms), rng_(seed) {}
  void SetRms(double rms) { rms_ = rms; }
  std::string Next() {
    std::vector<int16_t> s(static_cast<size_t>(channels_) * kFrames);
    std::normal_distribution<double> n(0.0, rms_);
    for (auto& v : s) v = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, n(rng_))));
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(int16_t));
  }

 private:
  int channels_;
  double rms_;
  std::mt19937 rng_;
};

inline int16_t Sample(const std::string& block, int channel, int frame) {
  int16_t v;
  std::memcpy(&v, block.data() + (static_cast<size_t>(channel) * kFrames + frame) * sizeof(int16_t), sizeof v);
  return v;
}

inline std::vector<int16_t> ChannelOf(const std::string& block, int channel) {
  std::vector<int16_t> out(kFrames);
  std::memcpy(out.data(), block.data() + static_cast<size_t>(channel) * kFrames * sizeof(int16_t),
              kFrames * sizeof(int16_t));
  return out;
}

// A mono 16-bit WAV's samples (empty when it cannot be read).
inline std::vector<int16_t> ReadMonoWav(const std::string& path) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr || info.channels != 1) {
    if (f != nullptr) sf_close(f);
    return {};
  }
  std::vector<int16_t> s(static_cast<size_t>(info.frames));
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

}  // namespace beamforming_test

#endif  // CANTORIX_TESTS_BEAMFORMING_NODE_DRIVEN_NODE_H
