#include "ostrel-hotword-lib/src/personal/enrolment.h"

#include <cmath>
#include <string>

#include "ostrel-hotword-lib/src/errors/text_format.h"
#include "ostrel-hotword-lib/src/personal/centring.h"
#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"

namespace ostrel::personal {

Template MakeTemplate(const MatrixF32& features, std::uint32_t from_mfcc, std::uint32_t to_mfcc) {
  Template t;
  t.rows = features.rows();
  t.cols = to_mfcc > from_mfcc ? to_mfcc - from_mfcc : 0;
  t.values.resize(t.rows * t.cols);
  for (std::size_t r = 0; r < t.rows; ++r) {
    const auto row = features.row(r);
    for (std::size_t c = 0; c < t.cols; ++c) t.values[r * t.cols + c] = row[from_mfcc + c];
  }
  CentreColumns(t.values.data(), t.rows, t.cols);
  PrepareForMatch(t);
  return t;
}

Status CheckCoefficientRange(const RawPersonalModelParameters& p) {
  // A negative num_mfcc is refused by the MFCC conversion itself.
  const std::uint64_t num_mfcc = p.num_mfcc < 0 ? 0 : static_cast<std::uint64_t>(p.num_mfcc);
  if (p.from_mfcc > num_mfcc || p.to_mfcc > num_mfcc) {
    return Error("Coefficient range from_mfcc " + std::to_string(p.from_mfcc) + " to_mfcc " +
                 std::to_string(p.to_mfcc) + " lies beyond num_mfcc " + std::to_string(p.num_mfcc));
  }
  // With no column every row would have zero norm and no direction.
  if (p.from_mfcc >= p.to_mfcc) {
    return Error("Coefficient range from_mfcc " + std::to_string(p.from_mfcc) + " to_mfcc " +
                 std::to_string(p.to_mfcc) + " holds no coefficient: to_mfcc must be above from_mfcc");
  }
  return Ok();
}

Status CheckDtwRef(float dtw_ref) {
  // The distance that maps to 0.5 also scales the curve: at 0 or below, or
  // not finite, confidences are constant or inverted. A match distance never
  // exceeds 2, and rows of unrelated sound (noise) lie near a cosine distance
  // of 1, so a reference beyond 1 puts noise above one half: every
  // evaluation of plain noise would pass an ordinary threshold. Enrolled
  // references lie near 0.2, far inside the bounds.
  constexpr float kMaxDtwRef = 1.0f;
  // The floor. A distance D gives the confidence 1 / (1 + exp(D / dtw_ref -
  // 1)); beyond 88.72 the f32 exp overflows and the confidence is exactly 0,
  // which passes no threshold of a sensitivity up to 1 (1 - sensitivity is
  // then at least 0). So a model can only ever detect at distances below
  // 89.72 * dtw_ref. D sums the cosine
  // distances along the warping path divided by n_t + n_w; the path has at
  // least half that many cells, so D is at least half their mean, and it
  // never reaches 0 for audio that was captured again: 16-bit capture has a
  // noise floor of about 1 LSB (what the usual dither of 1 adds), new with
  // every take, and frames near that floor point anywhere. Synthetic speech
  // at that floor matches its own enrolment recording, replayed at any frame
  // offset, no closer than D = 1e-3 even with three compared coefficients
  // (1.5e-2 with the usual twelve; other takes of the word from 7e-3). Below
  // 1e-3 / 89.72 = 1.1e-5 every such distance gives 0: the floor is 1e-5.
  constexpr float kMinDtwRef = 1e-5f;
  if (!std::isfinite(dtw_ref) || dtw_ref < kMinDtwRef || dtw_ref > kMaxDtwRef) {
    return Error("dtw_ref " + DisplayF32(dtw_ref) + " must be a finite distance from " + DisplayF32(kMinDtwRef) +
                 " to " + DisplayF32(kMaxDtwRef));
  }
  return Ok();
}

Status CheckShift(std::uint32_t shift, std::uint32_t window_length) {
  if (shift == 0 || shift > window_length) {
    return Error("shift " + std::to_string(shift) + " must lie between 1 and the window length " +
                 std::to_string(window_length));
  }
  return Ok();
}

Result<std::shared_ptr<const PersonalModelData>> BuildPersonalModelData(
    const std::filesystem::path& model_dir, const RawPersonalModelParameters& parameters,
    const std::vector<std::filesystem::path>& recordings) {
  OSTREL_TRY(CheckDtwRef(parameters.dtw_ref));
  auto data = std::make_shared<PersonalModelData>();
  for (const std::filesystem::path& recording : recordings) {
    OSTREL_TRY_ASSIGN(const mfcc::MfccOptions options, ToMfccOptions(parameters));
    OSTREL_TRY_ASSIGN(mfcc::OnlineFeatureComputer extractor, mfcc::OnlineFeatureComputer::create(options));
    // Checked once the features are known to have num_mfcc columns.
    OSTREL_TRY(CheckCoefficientRange(parameters));
    OSTREL_TRY_ASSIGN(const MatrixF32 features, ExtractMfccFromWavFile(recording, extractor));
    data->templates.push_back(MakeTemplate(features, parameters.from_mfcc, parameters.to_mfcc));
  }
  if (data->templates.empty()) {
    return Error("Personal model directory " + DebugQuoted(model_dir) +
                 " holds no reference recording with the extension \"wav\"");
  }
  std::uint64_t total_rows = 0;
  for (const Template& t : data->templates) total_rows += t.rows;
  const std::uint64_t window_length = total_rows / data->templates.size();
  // Recordings are bounded by memory long before 2^32 frames.
  data->window_length = static_cast<std::uint32_t>(window_length);
  OSTREL_TRY(CheckShift(parameters.shift, data->window_length));
  data->path = model_dir;
  data->hotword_key = parameters.hotword_key;
  data->shift = parameters.shift;
  data->dtw_ref = parameters.dtw_ref;
  data->from_mfcc = parameters.from_mfcc;
  data->to_mfcc = parameters.to_mfcc;
  data->band_radius = parameters.band_radius;
  return std::shared_ptr<const PersonalModelData>(std::move(data));
}

}  // namespace ostrel::personal
