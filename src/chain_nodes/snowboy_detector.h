#ifndef CANTORIX_SRC_CHAIN_NODES_SNOWBOY_DETECTOR_H
#define CANTORIX_SRC_CHAIN_NODES_SNOWBOY_DETECTOR_H

#include <memory>
#include <string>

#include <snowboy/snowboy_api.h>

namespace cantorix {

// A Snowboy detector made as every Snowboy keyword node makes one:
// constructed from the resource and model paths, given its sensitivity,
// then ApplyFrontend(false).
std::unique_ptr<snowboy::SnowboyApi> MakeSnowboyDetector(const std::string& resource, const std::string& model,
                                                         const std::string& sensitivity);

// The reference-channel detectors' sensitivity: "0.8" once per model of the
// application's sensitivity list ("0.8" plus ",0.8" per comma).
std::string ReferenceSensitivity(const std::string& application_sensitivity);

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_SNOWBOY_DETECTOR_H
