// The thirteen MFCC keys of a model directory's "config.json", shared by the
// universal and the personal model: each reads them among its own keys and
// converts them to MFCC options the same way.
#ifndef OSTREL_HOTWORD_MODEL_MFCC_KEYS_H
#define OSTREL_HOTWORD_MODEL_MFCC_KEYS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json-lib/src/record.h"

namespace ostrel {

struct MfccKeys {
  float sample_rate = 0;      // Hz; truncated to whole Hz for the MFCC options
  float frame_length_ms = 0;  // truncated to whole ms
  float frame_shift_ms = 0;   // truncated to whole ms
  int32_t num_mfcc = 0;       // cepstral coefficients per frame; negative is refused at conversion
  int32_t num_mel_bins = 0;   // negative is refused at conversion
  float mel_low_freq = 0;     // Hz
  float cepstral_lifter = 0;  // 0 = no liftering
  float dither = 0;           // amplitude; 0 = none
  std::string window_type;    // "hanning", "hamming", "povey" or "rectangular"
  bool use_energy = false;
  float energy_floor = 0;
  bool raw_energy = false;    // read only when use_energy
  float preemphasis_coefficient = 0;
};

// A record field of P (derived from MfccKeys) stored in one of the keys.
template <class P, class T>
json::Field<P> MfccKeyField(std::string_view name, T MfccKeys::*member) {
  return json::MakeField<P, T>(name, static_cast<T P::*>(member));
}

// The thirteen keys as record fields of P, in the order they stand in the
// positional (array) form of both models' configuration.
template <class P>
std::vector<json::Field<P>> MfccKeyFields() {
  return {
      MfccKeyField<P>("sample_rate", &MfccKeys::sample_rate),
      MfccKeyField<P>("frame_length_ms", &MfccKeys::frame_length_ms),
      MfccKeyField<P>("frame_shift_ms", &MfccKeys::frame_shift_ms),
      MfccKeyField<P>("num_mfcc", &MfccKeys::num_mfcc),
      MfccKeyField<P>("num_mel_bins", &MfccKeys::num_mel_bins),
      MfccKeyField<P>("mel_low_freq", &MfccKeys::mel_low_freq),
      MfccKeyField<P>("cepstral_lifter", &MfccKeys::cepstral_lifter),
      MfccKeyField<P>("dither", &MfccKeys::dither),
      MfccKeyField<P>("window_type", &MfccKeys::window_type),
      MfccKeyField<P>("use_energy", &MfccKeys::use_energy),
      MfccKeyField<P>("energy_floor", &MfccKeys::energy_floor),
      MfccKeyField<P>("raw_energy", &MfccKeys::raw_energy),
      MfccKeyField<P>("preemphasis_coefficient", &MfccKeys::preemphasis_coefficient),
  };
}

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_MODEL_MFCC_KEYS_H
