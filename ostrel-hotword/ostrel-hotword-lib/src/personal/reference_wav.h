// Reading one reference recording of a personal model: the WAV file must
// hold one channel of 16-bit integer samples at 16000 Hz.
#ifndef OSTREL_HOTWORD_PERSONAL_REFERENCE_WAV_H
#define OSTREL_HOTWORD_PERSONAL_REFERENCE_WAV_H

#include "audio-lib/src/source.h"
#include "audio-lib/src/wav_reader.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::personal {

// A stopped WavSource (16000 Hz, 1024 samples per frame) positioned at the
// first sample. Another stream format fails with "Expected wav in form: {}
// got: {}" (the required format, then the file's); header errors are the
// WAV reader's.
Result<audio::WavSource> OpenReferenceWav(audio::File file);

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_REFERENCE_WAV_H
