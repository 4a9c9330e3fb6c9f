// Block 0: counts, rate, gains, bandwidth and channel delay.
#include "block_writers.h"

namespace qemo_images {

// Each field goes to its fixed index in a kSystemWords-long block; the words not set here stay 0.
ImageBlock SystemWords::block() const {
  std::vector<int16_t> w(qemo::kSystemWords, 0);
  w[qemo::kSysFlags] = flags;
  w[qemo::kSysRate] = rate_hz;
  w[qemo::kSysHop] = hop;
  w[qemo::kSysMics] = mics;
  w[qemo::kSysBeams] = beams;
  w[qemo::kSysRefsMinus1] = references_minus1;
  w[qemo::kSysClipThreshold] = clip_threshold;
  w[qemo::kSysInputGain] = input_gain_q11;
  w[qemo::kSysOutputGain] = output_gain_q11;
  w[qemo::kSysBandwidthHz] = bandwidth_hz;
  w[qemo::kSysDelaySamples] = delay_samples;
  return {qemo::BLID_SYSTEM, w};
}

void write_system_block(const ArrayDescription& a, std::vector<ImageBlock>& blocks) {
  const Tuning& t = a.tuning;
  SystemWords s;
  s.flags = t.unprocessed_beam_pairs ? qemo::kSysBeamPairsFlag : 0;
  s.rate_hz = t.rate_hz;
  // Derived from the rate and not kept in the tuning, so decoding does not read it back.
  s.hop = hop_for_rate(t.rate_hz);
  // Counts come from the description's lists, and decode_image rejects an image whose array block
  // disagrees with them.
  s.mics = static_cast<int16_t>(a.mics.size());
  s.beams = static_cast<int16_t>(a.beam_azimuth_deg.size());
  // Stored minus one; decoding adds the one back.
  s.references_minus1 = static_cast<int16_t>(t.references - 1);
  s.clip_threshold = t.clip_threshold;
  s.input_gain_q11 = t.input_gain_q11;
  s.output_gain_q11 = t.output_gain_q11;
  s.bandwidth_hz = t.bandwidth_hz;
  s.delay_samples = t.delay_samples_16k;
  blocks.push_back(s.block());
}

}  // namespace qemo_images
