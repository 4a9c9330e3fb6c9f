#include "ostrel-hotword-lib/src/universal/model_parameters.h"

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"

namespace ostrel::universal {

namespace {

using P = ModelParameters;

const json::RecordSpec<P>& Spec() {
  static const json::RecordSpec<P> spec{
      "ModelParameters",
      {
          json::MakeField("sample_rate", &P::sample_rate),
          json::MakeField("frame_length_ms", &P::frame_length_ms),
          json::MakeField("frame_shift_ms", &P::frame_shift_ms),
          json::MakeField("num_mfcc", &P::num_mfcc),
          json::MakeField("num_mel_bins", &P::num_mel_bins),
          json::MakeField("mel_low_freq", &P::mel_low_freq),
          json::MakeField("cepstral_lifter", &P::cepstral_lifter),
          json::MakeField("dither", &P::dither),
          json::MakeField("window_type", &P::window_type),
          json::MakeField("use_energy", &P::use_energy),
          json::MakeField("energy_floor", &P::energy_floor),
          json::MakeField("raw_energy", &P::raw_energy),
          json::MakeField("preemphasis_coefficient", &P::preemphasis_coefficient),
          json::MakeField("w_smooth", &P::w_smooth),
          json::MakeField("w_max", &P::w_max),
      }};
  return spec;
}

}  // namespace

Result<ModelParameters> ReadModelParameters(const std::filesystem::path& model_dir) {
  const std::filesystem::path file = model_dir / "config.json";
  return WithConfigLoad(file, json::ReadRecordFile(file, Spec()));
}

}  // namespace ostrel::universal
