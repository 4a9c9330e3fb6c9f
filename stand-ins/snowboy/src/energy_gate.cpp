/*
 * Cuts the samples into 160-sample frames across call boundaries and decides, per call, whether
 * any frame completed in it was sound.
 */
#include "energy_gate.h"

#include <cmath>

namespace snowboy_standin {

// E.g. -40 dBFS gives 160 * 32768^2 * 10^-4 ≈ 1.72e7 as the loud sum; a 300 ms hangover gives 30
// frames, and the division truncates.
EnergyGate::EnergyGate(const ResourceSettings& settings)
    : loud_sum_of_squares_(kFrameSamples * 32768.0 * 32768.0 * std::pow(10.0, settings.vad_threshold_dbfs / 10.0)),
      hangover_frames_(settings.vad_hangover_ms / 10) {}

bool EnergyGate::Feed(const short* data, int n) {
  bool any_frame = false;
  bool sound = false;
  for (int i = 0; i < n; ++i) {
    sum_of_squares_ += static_cast<std::int64_t>(data[i]) * data[i];
    if (++frame_fill_ < kFrameSamples) continue;
    if (static_cast<double>(sum_of_squares_) > loud_sum_of_squares_) {
      frames_left_ = hangover_frames_;
      last_frame_sound_ = true;
    } else if (frames_left_ > 0) {
      --frames_left_;
      last_frame_sound_ = true;
    } else {
      last_frame_sound_ = false;
    }
    any_frame = true;
    sound = sound || last_frame_sound_;
    sum_of_squares_ = 0;
    frame_fill_ = 0;
  }
  // One sound frame anywhere in the call makes the whole call sound.
  return any_frame ? sound : last_frame_sound_;
}

}  // namespace snowboy_standin
