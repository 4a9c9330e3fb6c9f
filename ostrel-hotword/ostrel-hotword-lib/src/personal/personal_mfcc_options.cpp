#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"

#include "ostrel-hotword-lib/src/universal/mfcc_conversion.h"

namespace ostrel::personal {

Result<mfcc::MfccOptions> ToMfccOptions(const RawPersonalModelParameters& p) {
  // The universal model's conversion, over the same thirteen keys.
  universal::ModelParameters m;
  m.sample_rate = p.sample_rate;
  m.frame_length_ms = p.frame_length_ms;
  m.frame_shift_ms = p.frame_shift_ms;
  m.num_mfcc = p.num_mfcc;
  m.num_mel_bins = p.num_mel_bins;
  m.mel_low_freq = p.mel_low_freq;
  m.cepstral_lifter = p.cepstral_lifter;
  m.dither = p.dither;
  m.window_type = p.window_type;
  m.use_energy = p.use_energy;
  m.energy_floor = p.energy_floor;
  m.raw_energy = p.raw_energy;
  m.preemphasis_coefficient = p.preemphasis_coefficient;
  return universal::to_mfcc_options(m);
}

}  // namespace ostrel::personal
