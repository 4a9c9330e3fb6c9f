#include "chain_nodes/snowboy_detector.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "chain_nodes/keyword_sensitivity.h"
#include "logging.h"

namespace cantorix {

namespace {

constexpr int kSnowboyError = -1;  // RunDetection's result for an error

// A file that opens for reading; a folder opens too, but reads as nothing.
bool Readable(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && static_cast<bool>(std::ifstream(path, std::ios::binary));
}

// The resource, then the models of the comma-separated list in order.
std::string FirstUnreadable(const std::string& resource, const std::string& model) {
  if (!Readable(resource)) return resource;
  std::string::size_type begin = 0;
  for (;;) {
    const std::string::size_type comma = model.find(',', begin);
    const std::string path = model.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    if (!Readable(path)) return path;
    if (comma == std::string::npos) return std::string();
    begin = comma + 1;
  }
}

}  // namespace

SnowboyDetector::SnowboyDetector(const std::string& resource, const std::string& model)
    : snowboy::SnowboyApi(resource.c_str(), model.c_str()),
      resource_path(resource),
      model_list(model),
      unreadable_file(FirstUnreadable(resource, model)) {
  // A pointer to no samples rather than null: the call is as plain as one
  // can be, for any library behind the API.
  static const short kNoSamples[1] = {0};
  if (unreadable_file.empty()) files_refused = RunDetection(kNoSamples, 0, false) == kSnowboyError;
}

bool SnowboyDetector::ReadyToStart(const log4cplus::Logger& logger, const char* class_name) const {
  if (!unreadable_file.empty()) {
    CANTORIX_LOG_ERROR(logger, class_name << " cannot read the Snowboy file \"" << unreadable_file << "\".");
    return false;
  }
  if (files_refused) {
    // The API does not say which of the files it refused.
    CANTORIX_LOG_ERROR(logger, class_name << " cannot use the Snowboy resource \"" << resource_path
                                          << "\" with the model \"" << model_list
                                          << "\": the detector refuses them.");
    return false;
  }
  return true;
}

std::unique_ptr<SnowboyDetector> MakeSnowboyDetector(const std::string& resource, const std::string& model,
                                                     const std::string& sensitivity) {
  std::unique_ptr<SnowboyDetector> detector(new SnowboyDetector(resource, model));
  detector->SetSensitivity(sensitivity.c_str());
  detector->ApplyFrontend(false);
  return detector;
}

std::string ReferenceSensitivity(const std::string& application_sensitivity) {
  std::string out = "0.8";
  for (int k = 1; k < CountListValues(application_sensitivity); ++k) out += ",0.8";
  return out;
}

}  // namespace cantorix
