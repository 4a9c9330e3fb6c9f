#ifndef CANTORIX_SRC_CHAIN_NODES_SNOWBOY_DETECTOR_H
#define CANTORIX_SRC_CHAIN_NODES_SNOWBOY_DETECTOR_H

#include <log4cplus/logger.h>

#include <memory>
#include <string>

#include <snowboy/snowboy_api.h>

namespace cantorix {

// A Snowboy detector that remembers whether it could use its files. The
// Snowboy API reports nothing from its constructor, and a detector built
// from files that cannot be read, or that the library cannot parse, never
// fires: its node must refuse to start rather than pass for a quiet room.
//
// The library judges its own file formats; all it can tell through the API
// is the error result of RunDetection, which a detector whose files were
// refused gives for every call. So the constructor asks once, with no
// samples (which leaves the stream as it was), before the sensitivity is
// set: a refused sensitivity then cannot pass for a refused file.
class SnowboyDetector : public snowboy::SnowboyApi {
 public:
  SnowboyDetector(const std::string& resource, const std::string& model);

  // At the node's start: false, with the node's ERROR naming the file(s),
  // when the resource or a model of the list could not be opened for
  // reading, or when the library refused them.
  bool ReadyToStart(const log4cplus::Logger& logger, const char* class_name) const;

 private:
  std::string resource_path;
  std::string model_list;
  std::string unreadable_file;  // the first one; empty when all were read
  bool files_refused = false;   // all read, but the library reports an error
};

// A Snowboy detector made as every Snowboy keyword node makes one:
// constructed from the resource and model paths, given its sensitivity,
// then ApplyFrontend(false).
std::unique_ptr<SnowboyDetector> MakeSnowboyDetector(const std::string& resource, const std::string& model,
                                                     const std::string& sensitivity);

// The reference-channel detectors' sensitivity: "0.8" once per model of the
// application's sensitivity list ("0.8" plus ",0.8" per comma).
std::string ReferenceSensitivity(const std::string& application_sensitivity);

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_SNOWBOY_DETECTOR_H
