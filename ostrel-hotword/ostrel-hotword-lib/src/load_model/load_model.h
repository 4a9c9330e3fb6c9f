// Loads a model directory behind the HotwordModel interface: "config.json"
// names the kind ("universal" when absent or null, or "personal"); a
// universal directory is read lazily by its model, a personal directory's
// recordings are enrolled now.
//
// Runs in the caller's thread and holds no lock; loads may run concurrently.
#ifndef OSTREL_HOTWORD_LOAD_MODEL_LOAD_MODEL_H
#define OSTREL_HOTWORD_LOAD_MODEL_LOAD_MODEL_H

#include <memory>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/model/hotword_model.h"

namespace ostrel::load_model {

// Errors: a missing model directory gives "Model directory <dir> cannot be
// opened" over the OS error; a "config.json" that cannot be read or decoded
// gives " unable to read file <path>" over the OS or JSON reader's error;
// another kind gives "Model kind {} is not supported"; then the errors of
// the kind's own loading.
Result<std::unique_ptr<HotwordModel>> LoadModelDirectory(const std::string& model_dir);

}  // namespace ostrel::load_model

#endif  // OSTREL_HOTWORD_LOAD_MODEL_LOAD_MODEL_H
