/*
 * Turns one reference recording into MFCC rows for the enrolment. OpenReferenceWav reads the
 * header and rejects any format other than mono 16-bit integer at 16000 Hz. ReadReferenceSamples
 * drains the source into one float vector. ExtractMfccFromWavFile runs that vector through the
 * caller's feature computer and puts the recording's name on read errors.
 */
#include "ostrel-hotword-lib/src/personal/reference_wav.h"

#include <vector>

#include "ostrel-hotword-lib/src/errors/text_format.h"
#include "ostrel-hotword-lib/src/personal/enrolment.h"

namespace ostrel::personal {

namespace {
constexpr std::uint32_t kReferenceRateHz = 16000;
constexpr std::size_t kSamplesPerRead = 1024;
}  // namespace

Result<audio::WavSource> OpenReferenceWav(audio::File file) {
  OSTREL_TRY_ASSIGN(audio::WavReader reader, audio::WavReader::read_header(std::move(file)));
  const audio::WavSpec required{1, kReferenceRateHz, 16, audio::SampleFormat::Int};
  const audio::WavSpec& got = reader.spec();
  // All four fields must match. The message prints both whole specs rather than the field that
  // differed.
  if (got.channels != required.channels || got.sample_format != required.sample_format ||
      got.sample_rate != required.sample_rate || got.bits_per_sample != required.bits_per_sample) {
    return Error("Expected wav in form: " + required.debug_string() + " got: " + got.debug_string());
  }
  return audio::WavSource(std::move(reader), kReferenceRateHz, kSamplesPerRead);
}

namespace {

Result<std::vector<float>> ReadReferenceSamples(const std::filesystem::path& recording) {
  OSTREL_TRY_ASSIGN(audio::File file, audio::open_file(recording));
  OSTREL_TRY_ASSIGN(audio::WavSource source, OpenReferenceWav(std::move(file)));
  // The source comes back stopped; it is started at the same rate it was opened with.
  OSTREL_TRY(source.start(kReferenceRateHz));
  std::vector<float> samples;
  while (true) {
    OSTREL_TRY_ASSIGN(std::optional<std::vector<std::int16_t>> frame, source.read());
    // An empty optional ends the stream. The int16 samples are widened to float without scaling,
    // so they keep the 16-bit range.
    if (!frame) break;
    samples.insert(samples.end(), frame->begin(), frame->end());
  }
  return samples;
}

}  // namespace

Result<MatrixF32> ExtractMfccFromWavFile(const std::filesystem::path& recording,
                                         mfcc::OnlineFeatureComputer& extractor) {
  // Among many recordings, the failing one must be named.
  Result<std::vector<float>> samples = ReadReferenceSamples(recording);
  // Failures from opening, the header check, starting or reading all get the recording's name,
  // with the original error as the cause.
  if (!samples.ok()) {
    return Error::WithCause("Unable to read reference recording " + DebugQuoted(recording),
                            std::move(samples).error());
  }
  OSTREL_TRY_ASSIGN(std::optional<MatrixF32> features,
                    extractor.accept_wave_form(kReferenceRateHz, samples.value()));
  // An empty result from the extractor is reported as a recording that is too short. Errors from
  // the extractor itself pass through without the name.
  if (!features) return Error(DebugQuoted(recording) + " is too short");
  return std::move(*features);
}

}  // namespace ostrel::personal
