// The personal model's MFCC keys as MfccOptions, by the same conversion as
// the universal model's keys.
#ifndef OSTREL_HOTWORD_PERSONAL_PERSONAL_MFCC_OPTIONS_H
#define OSTREL_HOTWORD_PERSONAL_PERSONAL_MFCC_OPTIONS_H

#include "mfcc-lib/src/options/mfcc_options.h"
#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/personal/personal_parameters.h"

namespace ostrel::personal {

Result<mfcc::MfccOptions> ToMfccOptions(const RawPersonalModelParameters& parameters);

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_PERSONAL_MFCC_OPTIONS_H
