#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"

#include "ostrel-hotword-lib/src/model/mfcc_conversion.h"

namespace ostrel::personal {

Result<mfcc::MfccOptions> ToMfccOptions(const RawPersonalModelParameters& p) {
  return ostrel::to_mfcc_options(p);  // the shared MFCC keys
}

}  // namespace ostrel::personal
