/*
 * Reads a universal model's MFCC and post-processing settings from config.json. The spec, built on
 * first use, holds the shared MFCC key fields followed by w_smooth and w_max.
 */
#include "ostrel-hotword-lib/src/universal/model_parameters.h"

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"

namespace ostrel::universal {

namespace {

using P = ModelParameters;

const json::RecordSpec<P>& Spec() {
  static const json::RecordSpec<P> spec = [] {
    json::RecordSpec<P> s{"ModelParameters", MfccKeyFields<P>()};
    s.fields.push_back(json::MakeField("w_smooth", &P::w_smooth));
    s.fields.push_back(json::MakeField("w_max", &P::w_max));
    return s;
  }();
  return spec;
}

}  // namespace

Result<ModelParameters> ReadModelParameters(const std::filesystem::path& model_dir) {
  const std::filesystem::path file = model_dir / "config.json";
  return WithConfigLoad(file, json::ReadRecordFile(file, Spec()));
}

}  // namespace ostrel::universal
