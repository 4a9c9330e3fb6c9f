#ifndef SNOWBOY_STANDIN_SETTINGS_TEXT_H
#define SNOWBOY_STANDIN_SETTINGS_TEXT_H
// The text files of this library (resource and model files) and the
// sensitivity list: readers that take untrusted text and either fill a
// settings record or say, in one phrase, why they refuse it. No reader
// touches the hotword engine, so they can be fuzzed on their own.

#include <cstddef>
#include <string>
#include <vector>

namespace snowboy_standin {

// Resource file: the energy decision that tells sound from silence.
struct ResourceSettings {
  double vad_threshold_dbfs = 0.0;  // a 10 ms frame above this level is sound
  int vad_hangover_ms = 0;          // sound lasts this long after the last loud frame
};

enum class ModelKind { kHotword, kScripted };

// Kind "scripted" (a call's result is its first sample) exists only in the
// tests' build of this library; the installed one refuses it like any
// unknown kind, so a stray test model never answers in a product.
#ifdef SNOWBOY_STANDIN_SCRIPTED_MODELS
constexpr bool kScriptedModelsAccepted = true;
#else
constexpr bool kScriptedModelsAccepted = false;
#endif

// One model file of the model list.
struct ModelSettings {
  ModelKind kind = ModelKind::kHotword;
  std::string model_dir;  // hotword: the engine's model directory, resolved
  // hotword: the engine sensitivities that Snowboy's 0 and 1 map onto
  // (linearly in between).
  double engine_sensitivity_at_0 = 0.0;
  double engine_sensitivity_at_1 = 0.0;
};

// Largest file this library reads; its files are a few lines long.
constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

// Reads a whole file of at most kMaxSettingsFileBytes.
bool ReadSettingsFile(const std::string& path, std::string* text, std::string* error);

bool ParseResource(const std::string& text, ResourceSettings* out, std::string* error);

// model_file_dir: folder of the model file; a relative model_dir is taken
// from there.
bool ParseModel(const std::string& text, const std::string& model_file_dir, ModelSettings* out,
                std::string* error);

// Exactly `expected` comma-separated values, each within 0..1.
bool ParseSensitivities(const std::string& text, std::size_t expected, std::vector<double>* out,
                        std::string* error);

// Splits at every comma; "a,,b" gives an empty middle entry.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace snowboy_standin

#endif  // SNOWBOY_STANDIN_SETTINGS_TEXT_H
