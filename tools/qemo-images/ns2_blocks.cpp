// Blocks 42 + i: the noise suppressor of every beam's output, all alike (the
// whole-array beam too: every output the multiplexer fades between carries
// the same delay).
#include "block_writers.h"

namespace qemo_images {

std::vector<int16_t> ns2_words(const Ns2Tuning& t) {
  return {t.mode,           t.low_edge_hz,      t.split_edge_hz,      t.look_ahead,
          t.upper_edge_hz,  t.floor1_db,        t.no_speech_db,       t.low_freq_db,
          t.floor_db,       t.coupled_db,       t.knee1_db,           t.slope1_q15,
          t.knee2_db,       t.slope2_q15,       t.noise_floor_db,     t.spread_db,
          t.window_ms,      t.short_window_ms,  t.long_window_ms,     t.sens_start,
          t.sens_end,       t.smoothing_q15,    t.transient,          t.transient_weight,
          t.transient_db,   t.transient_level_db, 0,                  0,
          t.comfort_threshold_q15, t.comfort,   t.tone_db};
}

Ns2Tuning ns2_tuning_of(const int16_t* w) {
  Ns2Tuning t;
  int16_t* fields[] = {&t.mode,           &t.low_edge_hz,      &t.split_edge_hz,   &t.look_ahead,
                       &t.upper_edge_hz,  &t.floor1_db,        &t.no_speech_db,    &t.low_freq_db,
                       &t.floor_db,       &t.coupled_db,       &t.knee1_db,        &t.slope1_q15,
                       &t.knee2_db,       &t.slope2_q15,       &t.noise_floor_db,  &t.spread_db,
                       &t.window_ms,      &t.short_window_ms,  &t.long_window_ms,  &t.sens_start,
                       &t.sens_end,       &t.smoothing_q15,    &t.transient,       &t.transient_weight,
                       &t.transient_db,   &t.transient_level_db, nullptr,          nullptr,
                       &t.comfort_threshold_q15, &t.comfort,   &t.tone_db};
  for (int i = 0; i < kNs2Words; ++i) {
    if (fields[i] != nullptr) *fields[i] = w[i];
  }
  return t;
}

void write_ns2_blocks(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  if (!a.tuning.ns2.enabled) return;
  const std::vector<int16_t> w = ns2_words(a.tuning.ns2);
  for (size_t i = 0; i < a.beam_azimuth_deg.size(); ++i) blocks.push_back({static_cast<int16_t>(kBlockNs2_0 + i), w});
}

}  // namespace qemo_images
