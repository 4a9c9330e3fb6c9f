// The personal model enrolled from the speech corpus's three renditions of
// the wake phrase, as the real-speech test gates it and the keyword engine
// benchmark sets it against another keyword spotter: 13 coefficients of 23
// mel bins, coefficient 0 left out, one evaluation every 50 ms.
#ifndef CANTORIX_TESTS_HOTWORD_API_REAL_SPEECH_MODEL_H
#define CANTORIX_TESTS_HOTWORD_API_REAL_SPEECH_MODEL_H

#include <filesystem>

#include "tests/hotword-personal/personal_model_fixture.h"

namespace real_speech {

inline personal_fixture::PersonalConfig RealSpeechConfig() {
  personal_fixture::PersonalConfig c;
  c.Set("hotword_key", "\"hey_cantorix\"")
      .Set("shift", "5")
      .Set("dtw_ref", "0.15")
      .Set("band_radius", "10");
  return c;
}
constexpr float kSensitivity = 0.36f;  // threshold 0.64

// Writes the model directory from the corpus's enrolment renditions.
inline void MakeRealSpeechModel(const std::filesystem::path& corpus, const std::filesystem::path& model_dir) {
  std::filesystem::create_directories(model_dir);
  personal_fixture::WriteText(model_dir / "config.json", RealSpeechConfig().ObjectJson());
  for (const char* name : {"enrol-1.wav", "enrol-2.wav", "enrol-3.wav"}) {
    std::filesystem::copy_file(corpus / "enrol" / name, model_dir / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace real_speech

#endif  // CANTORIX_TESTS_HOTWORD_API_REAL_SPEECH_MODEL_H
