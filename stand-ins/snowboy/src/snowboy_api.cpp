/*
 * Implements the Snowboy calls with the settings readers, one EnergyGate and one
 * HotwordModelDetector per model. The SnowboyApi constructor loads all files and then applies
 * sensitivity 0.5 to each model, and RunDetection answers -1 until both steps have succeeded. Each
 * call feeds the same samples to the gate and to every detector, and a fired model outranks the
 * sound/silence decision.
 */
#include <snowboy/snowboy_api.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "energy_gate.h"
#include "hotword_model_detector.h"
#include "settings_text.h"

namespace snowboy {

using snowboy_standin::EnergyGate;
using snowboy_standin::HotwordModelDetector;
using snowboy_standin::ModelKind;
using snowboy_standin::ModelSettings;
using snowboy_standin::ResourceSettings;

namespace {

constexpr int kSilence = -2;
constexpr int kError = -1;
constexpr int kSound = 0;
constexpr double kDefaultSensitivity = 0.5;

void Refuse(const std::string& why) { std::fprintf(stderr, "snowboy: %s\n", why.c_str()); }

// "/a/b.model" gives "/a", "/b.model" gives "/", and a bare name gives an empty folder, so its
// model_dir stays as written.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

struct SnowboyDetect::State {
  bool files_accepted = false;
  bool sensitivity_accepted = false;
  std::unique_ptr<EnergyGate> gate;
  // One entry per model of the list, in list order; null for a scripted one.
  std::vector<std::unique_ptr<HotwordModelDetector>> detectors;
  bool scripted = false;  // the list holds a scripted model

  bool Load(const char* resource_path, const char* model_list, std::string* error);
  bool ApplySensitivity(const char* text, std::string* error);
  int Run(const short* data, int n);
};

bool SnowboyDetect::State::Load(const char* resource_path, const char* model_list, std::string* error) {
  if (resource_path == nullptr || model_list == nullptr) {
    *error = "null resource or model argument";
    return false;
  }
  std::string text;
  ResourceSettings resource;
  if (!snowboy_standin::ReadSettingsFile(resource_path, &text, error)) return false;
  if (!snowboy_standin::ParseResource(text, &resource, error)) {
    *error = "resource \"" + std::string(resource_path) + "\": " + *error;
    return false;
  }
  // Paths are read and parsed in list order; the first failure ends the load, with earlier
  // detectors still in the list.
  for (const std::string& path : snowboy_standin::SplitList(model_list)) {
    ModelSettings model;
    if (path.empty()) {
      *error = "empty entry in the model list \"" + std::string(model_list) + "\"";
      return false;
    }
    if (!snowboy_standin::ReadSettingsFile(path, &text, error)) return false;
    if (!snowboy_standin::ParseModel(text, FolderOf(path), &model, error)) {
      *error = "model \"" + path + "\": " + *error;
      return false;
    }
    if (model.kind == ModelKind::kScripted) {
      scripted = true;
      // The empty slot keeps list positions aligned with model numbers for sensitivities and
      // results.
      detectors.emplace_back();
      continue;
    }
    std::unique_ptr<HotwordModelDetector> detector = HotwordModelDetector::Load(model, error);
    if (!detector) return false;
    detectors.push_back(std::move(detector));
  }
  // Made last, so a refused load leaves gate null; Run reaches it only once files_accepted is
  // true.
  gate.reset(new EnergyGate(resource));
  return true;
}

bool SnowboyDetect::State::ApplySensitivity(const char* text, std::string* error) {
  if (text == nullptr) {
    *error = "null sensitivity";
    return false;
  }
  std::vector<double> values;
  // detectors.size() counts scripted slots too, so one value is needed for every model of the
  // list.
  if (!snowboy_standin::ParseSensitivities(text, detectors.size(), &values, error)) return false;
  for (std::size_t k = 0; k < detectors.size(); ++k) {
    // Values are applied model by model; a refusal partway leaves earlier models on their new
    // thresholds while the whole call counts as refused.
    if (detectors[k] && !detectors[k]->SetSensitivity(values[k], error)) return false;
  }
  return true;
}

int SnowboyDetect::State::Run(const short* data, int n) {
  if (!files_accepted || !sensitivity_accepted || n < 0 || (data == nullptr && n > 0)) return kError;
  // The gate is fed even when a model fires, so its frames stay cut in step with the stream.
  const bool sound = gate->Feed(data, n);
  bool failed = false;
  int first_fired = 0;
  // Every detector runs on every call, even after one fires, so each keeps its arming state
  // current; the lowest-numbered firing model is reported.
  for (std::size_t k = 0; k < detectors.size(); ++k) {
    bool fired = false;
    if (detectors[k] && !detectors[k]->Run(data, n, &fired)) failed = true;
    if (fired && first_fired == 0) first_fired = static_cast<int>(k) + 1;
  }
  if (failed) return kError;
  if (scripted) {
    // The first sample is the call's result, for tests that need exact
    // per-call results.
    if (n == 0) return kSilence;
    // E.g. a call starting with sample 2 returns hotword 2 when the list has at least two models;
    // -3 or a number past the list returns -1.
    const int wanted = data[0];
    return (wanted >= kSilence && wanted <= static_cast<int>(detectors.size())) ? wanted : kError;
  }
  if (first_fired > 0) return first_fired;
  return sound ? kSound : kSilence;
}

SnowboyDetect::SnowboyDetect() : state_(new State) {}

SnowboyDetect::~SnowboyDetect() { delete state_; }

void SnowboyDetect::ApplyFrontend(bool) {}

int SnowboyDetect::RunDetection(const short* data, int n, bool) { return state_->Run(data, n); }

SnowboyApi::SnowboyApi(const char* resource_filename, const char* model_str) {
  std::string error;
  state_->files_accepted = state_->Load(resource_filename, model_str, &error);
  if (!state_->files_accepted) {
    Refuse(error);
    // Cleared so that the engine handles of models loaded before the refusal are released now.
    state_->detectors.clear();
    return;
  }
  // With three models this builds "0.500000,0.500000,0.500000".
  std::string default_sensitivity = std::to_string(kDefaultSensitivity);
  for (std::size_t k = 1; k < state_->detectors.size(); ++k) default_sensitivity += "," + std::to_string(kDefaultSensitivity);
  state_->sensitivity_accepted = state_->ApplySensitivity(default_sensitivity.c_str(), &error);
  if (!state_->sensitivity_accepted) Refuse(error);
}

SnowboyApi::~SnowboyApi() {}

void SnowboyApi::SetSensitivity(const char* sensitivity_str) {
  if (!state_->files_accepted) return;  // refused at construction already
  std::string error;
  state_->sensitivity_accepted = state_->ApplySensitivity(sensitivity_str, &error);
  if (!state_->sensitivity_accepted) Refuse(error);
}

}  // namespace snowboy
