// Block 0: counts, rate, gains, bandwidth and channel delay.
#include "block_writers.h"

namespace qemo_images {

void write_system_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const Tuning& t = a.tuning;
  const int16_t flags = t.unprocessed_beam_pairs ? 2 : 0;
  blocks.push_back({kBlockSystem,
                    {flags, t.rate_hz, hop_for_rate(t.rate_hz), static_cast<int16_t>(a.mics.size()),
                     static_cast<int16_t>(a.beam_azimuth_deg.size()), static_cast<int16_t>(t.references - 1),
                     t.clip_threshold, t.input_gain_q11, 0, t.output_gain_q11, t.bandwidth_hz,
                     t.delay_samples_16k}});
}

}  // namespace qemo_images
