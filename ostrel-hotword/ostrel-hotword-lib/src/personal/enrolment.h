// Enrolment: reference recordings become templates. Each recording's MFCC
// rows are cut to the compared coefficients and centred per coefficient; the
// mean template length becomes the live window length.
#ifndef OSTREL_HOTWORD_PERSONAL_ENROLMENT_H
#define OSTREL_HOTWORD_PERSONAL_ENROLMENT_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "mfcc-lib/src/maths/matrix.h"
#include "mfcc-lib/src/online_feature/online_feature_computer.h"
#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/personal/personal_model_data.h"
#include "ostrel-hotword-lib/src/personal/personal_parameters.h"

namespace ostrel::personal {

// The MFCC rows of one reference recording (mono, 16-bit, 16000 Hz WAV),
// computed in one call of the given extractor. A file that cannot be read
// fails with "Unable to read reference recording \"<path>\"" over the reader's
// error; no complete frame: "\"<path>\" is too short".
Result<MatrixF32> ExtractMfccFromWavFile(const std::filesystem::path& recording,
                                         mfcc::OnlineFeatureComputer& extractor);

// Columns from_mfcc..to_mfcc-1 of every row (none when to_mfcc is not above
// from_mfcc), centred per column. The features must have at least to_mfcc
// columns.
Template MakeTemplate(const MatrixF32& features, std::uint32_t from_mfcc, std::uint32_t to_mfcc);

// Refuses settings that the matcher cannot run on: a coefficient range
// beyond num_mfcc or holding no coefficient, a dtw_ref that is not a finite
// distance from 1e-5 (below it no realistic match can give a confidence
// above 0) to 1, and a shift of 0 or above the window length.
Status CheckCoefficientRange(const RawPersonalModelParameters& parameters);
Status CheckDtwRef(float dtw_ref);
Status CheckShift(std::uint32_t shift, std::uint32_t window_length);

// One template per recording, in the given order, each from a fresh
// extractor, then the window length and the shared data.
Result<std::shared_ptr<const PersonalModelData>> BuildPersonalModelData(
    const std::filesystem::path& model_dir, const RawPersonalModelParameters& parameters,
    const std::vector<std::filesystem::path>& recordings);

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_ENROLMENT_H
