#include "chain_nodes/snowboy_detector.h"

namespace cantorix {

std::unique_ptr<snowboy::SnowboyApi> MakeSnowboyDetector(const std::string& resource, const std::string& model,
                                                         const std::string& sensitivity) {
  std::unique_ptr<snowboy::SnowboyApi> detector(new snowboy::SnowboyApi(resource.c_str(), model.c_str()));
  detector->SetSensitivity(sensitivity.c_str());
  detector->ApplyFrontend(false);
  return detector;
}

std::string ReferenceSensitivity(const std::string& application_sensitivity) {
  std::string out = "0.8";
  for (char c : application_sensitivity) {
    if (c == ',') out += ",0.8";
  }
  return out;
}

}  // namespace cantorix
