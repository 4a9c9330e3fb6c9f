/*
 * Reads a personal model's config.json record and prints it. A RecordSpec built once lists each
 * key with its member in positional order. ReadPersonalParameters parses the file against that
 * spec, and WithConfigLoad adds the file's context to any failure. DebugString prints every key in
 * the same order.
 */
#include "ostrel-hotword-lib/src/personal/personal_parameters.h"

#include <utility>

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::personal {
namespace {

using P = RawPersonalModelParameters;

const json::RecordSpec<P>& Spec() {
  // The lambda runs once, on the first call; C++ makes a static local's initialisation
  // thread-safe, so concurrent first reads build one spec.
  static const json::RecordSpec<P> spec = [] {
    json::RecordSpec<P> s{"RawPersonalModelParameters",
                          {json::MakeField("kind", &P::kind), json::MakeField("hotword_key", &P::hotword_key)}};
    // The shared MFCC key fields go between hotword_key and shift. They are moved out of the
    // temporary list, which lives until the loop ends. The push order below fixes the positions of
    // shift through band_radius in the array form.
    for (json::Field<P>& field : MfccKeyFields<P>()) s.fields.push_back(std::move(field));
    s.fields.push_back(json::MakeField("shift", &P::shift));
    s.fields.push_back(json::MakeField("window_size", &P::window_size));
    s.fields.push_back(json::MakeField("dtw_ref", &P::dtw_ref));
    s.fields.push_back(json::MakeField("from_mfcc", &P::from_mfcc));
    s.fields.push_back(json::MakeField("to_mfcc", &P::to_mfcc));
    s.fields.push_back(json::MakeField("band_radius", &P::band_radius));
    return s;
  }();
  return spec;
}

// Used for use_energy and raw_energy only.
std::string Bool(bool v) { return v ? "true" : "false"; }

}  // namespace

Result<RawPersonalModelParameters> ReadPersonalParameters(const std::filesystem::path& model_dir) {
  // operator/ joins the names, so "models/p" becomes "models/p/config.json".
  const std::filesystem::path file = model_dir / "config.json";
  return WithConfigLoad(file, json::ReadRecordFile(file, Spec()));
}

// The three string keys are quoted with DebugQuoted, floats go through DisplayF32 and integers
// through std::to_string.
std::string DebugString(const RawPersonalModelParameters& p) {
  return "RawPersonalModelParameters { kind: " + DebugQuoted(std::string_view(p.kind)) +
         ", hotword_key: " + DebugQuoted(std::string_view(p.hotword_key)) +
         ", sample_rate: " + DisplayF32(p.sample_rate) +
         ", frame_length_ms: " + DisplayF32(p.frame_length_ms) +
         ", frame_shift_ms: " + DisplayF32(p.frame_shift_ms) +
         ", num_mfcc: " + std::to_string(p.num_mfcc) +
         ", num_mel_bins: " + std::to_string(p.num_mel_bins) +
         ", mel_low_freq: " + DisplayF32(p.mel_low_freq) +
         ", cepstral_lifter: " + DisplayF32(p.cepstral_lifter) +
         ", dither: " + DisplayF32(p.dither) +
         ", window_type: " + DebugQuoted(std::string_view(p.window_type)) +
         ", use_energy: " + Bool(p.use_energy) +
         ", energy_floor: " + DisplayF32(p.energy_floor) +
         ", raw_energy: " + Bool(p.raw_energy) +
         ", preemphasis_coefficient: " + DisplayF32(p.preemphasis_coefficient) +
         ", shift: " + std::to_string(p.shift) +
         ", window_size: " + std::to_string(p.window_size) +
         ", dtw_ref: " + DisplayF32(p.dtw_ref) +
         ", from_mfcc: " + std::to_string(p.from_mfcc) +
         ", to_mfcc: " + std::to_string(p.to_mfcc) +
         ", band_radius: " + std::to_string(p.band_radius) + " }";
}

}  // namespace ostrel::personal
