// Files for our Snowboy library (see stand-ins/snowboy/README.md) and the
// wake-word model enrolled at test time from the speech corpus: the corpus's
// three espeak-ng enrolment renditions of "hey cantorix" become a personal
// model directory of the hotword engine, and a stand-in model file names it.
// Tests read the corpus through cantorix_test_speech_corpus (CMake).
#ifndef CANTORIX_TESTS_SUPPORT_SNOWBOY_MODEL_FIXTURE_H
#define CANTORIX_TESTS_SUPPORT_SNOWBOY_MODEL_FIXTURE_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/hotword-personal/personal_model_fixture.h"
#include "tests/support/corpus_segments.h"

namespace cantorix_test {

namespace fs = std::filesystem;

inline void WriteSnowboyResource(const fs::path& path, double vad_threshold_dbfs, int vad_hangover_ms) {
  std::ofstream(path) << "# energy decision of the stand-in Snowboy library\n"
                      << "vad_threshold_dbfs = " << vad_threshold_dbfs << "\n"
                      << "vad_hangover_ms = " << vad_hangover_ms << "\n";
}

// A model of kind "hotword": Snowboy's sensitivity 0..1 maps linearly onto
// the engine sensitivities at_0..at_1.
inline void WriteSnowboyHotwordModel(const fs::path& path, const fs::path& model_dir, double at_0, double at_1) {
  std::ofstream(path) << "kind = hotword\n"
                      << "model_dir = " << model_dir.string() << "\n"
                      << "sensitivity_at_0 = " << at_0 << "\n"
                      << "sensitivity_at_1 = " << at_1 << "\n";
}

// A model of kind "scripted": a call's result is its first sample.
inline void WriteSnowboyScriptedModel(const fs::path& path) { std::ofstream(path) << "kind = scripted\n"; }

// The corpus: enrolment renditions and the labelled test stream.
inline fs::path SpeechCorpusDir() { return fs::path(CANTORIX_SPEECH_CORPUS_DIR); }

inline std::vector<CorpusSegment> ReadCorpusSegments() { return ReadCorpusSegments(SpeechCorpusDir() / "stream.tsv"); }

inline std::vector<std::int16_t> CorpusStream() {
  return personal_fixture::ReadWav16(SpeechCorpusDir() / "stream.wav");
}

// The samples of one segment of the stream.
inline std::vector<std::int16_t> CorpusRendition(const std::vector<std::int16_t>& stream, const CorpusSegment& s) {
  return std::vector<std::int16_t>(stream.begin() + static_cast<std::ptrdiff_t>(s.start),
                                   stream.begin() + static_cast<std::ptrdiff_t>(s.end));
}

// The engine's personal model of the wake phrase that the hotword engine's
// real-speech test established: 13 coefficients of 23 mel bins without
// coefficient 0, one evaluation every 50 ms.
inline personal_fixture::PersonalConfig WakeWordModelConfig() {
  personal_fixture::PersonalConfig c;
  c.Set("hotword_key", "\"hey_cantorix\"").Set("shift", "5").Set("dtw_ref", "0.15").Set("band_radius", "10");
  return c;
}

// Engine sensitivities that Snowboy's 0 and 1 map onto for the wake-word
// model: the reference detectors' "0.8" lands on 0.36 (threshold 0.64), the
// operating point of the hotword engine's real-speech baseline, which takes
// every positive rendition of the corpus and no impostor; 1.0 (0.45) starts
// to accept impostors.
constexpr double kWakeWordSensitivityAt0 = 0.0;
constexpr double kWakeWordSensitivityAt1 = 0.45;

// Enrols the wake-word model into dir: "hey_cantorix/" (the engine's model
// directory), "hey_cantorix.model" (the stand-in model file naming it) and
// "common.res" (the resource file). Returns the model file's path.
inline fs::path EnrolWakeWordModel(const fs::path& dir) {
  const fs::path model_dir = dir / "hey_cantorix";
  fs::create_directories(model_dir);
  personal_fixture::WriteText(model_dir / "config.json", WakeWordModelConfig().ObjectJson());
  for (const char* name : {"enrol-1.wav", "enrol-2.wav", "enrol-3.wav"}) {
    fs::copy_file(SpeechCorpusDir() / "enrol" / name, model_dir / name, fs::copy_options::overwrite_existing);
  }
  WriteSnowboyHotwordModel(dir / "hey_cantorix.model", model_dir, kWakeWordSensitivityAt0, kWakeWordSensitivityAt1);
  WriteSnowboyResource(dir / "common.res", -55.0, 200);
  return dir / "hey_cantorix.model";
}

// A rendition that the corpus does not hold, spoken the corpus's way
// (espeak-ng, then sox -R to 16 kHz mono 16-bit, repeatable); empty when a
// tool failed.
inline std::vector<std::int16_t> SpeakRendition(const fs::path& work_dir, const std::string& text, int speed_wpm,
                                                int pitch, const std::string& voice = "en-us") {
  const fs::path raw = work_dir / "spoken-raw.wav";
  const fs::path out = work_dir / "spoken.wav";
  const std::string command = "espeak-ng -v " + voice + " -s " + std::to_string(speed_wpm) + " -p " +
                              std::to_string(pitch) + " -w '" + raw.string() + "' '" + text + "' && sox -R '" +
                              raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return personal_fixture::ReadWav16(out);
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_SNOWBOY_MODEL_FIXTURE_H
