#ifndef SNOWBOY_STANDIN_ENERGY_GATE_H
#define SNOWBOY_STANDIN_ENERGY_GATE_H
// Sound or silence, per call, from the energy of 10 ms frames: a frame whose
// mean power lies above the threshold (dBFS, full scale = 32768) is loud;
// sound lasts from a loud frame until the hangover after the last one has
// passed. Frames are cut across calls, so the decision does not depend on
// how the stream is split.

#include <cstdint>

#include "settings_text.h"

namespace snowboy_standin {

class EnergyGate {
 public:
  static constexpr int kFrameSamples = 160;  // 10 ms at 16000 Hz

  explicit EnergyGate(const ResourceSettings& settings);

  // True when a frame completed by these samples counts as sound; with no
  // frame completed, the decision of the last frame stands.
  bool Feed(const short* data, int n);

 private:
  double loud_sum_of_squares_;  // kFrameSamples * 32768^2 * 10^(dBFS / 10)
  int hangover_frames_;
  int frames_left_ = 0;         // sound frames still owed by the hangover
  bool last_frame_sound_ = false;
  std::int64_t sum_of_squares_ = 0;  // of the frame being cut
  int frame_fill_ = 0;
};

}  // namespace snowboy_standin

#endif  // SNOWBOY_STANDIN_ENERGY_GATE_H
