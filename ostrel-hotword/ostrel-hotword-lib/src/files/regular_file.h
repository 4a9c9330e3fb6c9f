// Opening the files of a model directory, which an attacker may control.
//
// A FIFO, a device or a socket under a model file's name must not block the
// engine (opening a FIFO for reading waits for a writer) nor feed it without
// end: every model file is opened without waiting and kept only when it is a
// regular file.
//
//   OSTREL_TRY_ASSIGN(File file, OpenRegularFile(dir / "model.pb"));
//   std::fread(buf, 1, n, file.get());
#ifndef OSTREL_HOTWORD_FILES_REGULAR_FILE_H
#define OSTREL_HOTWORD_FILES_REGULAR_FILE_H

#include <cstdio>
#include <filesystem>
#include <memory>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading in binary mode. A failure to open is the operating
// system's error, without the path ("No such file or directory (os error
// 2)"); anything that opens but is not a regular file (a FIFO, a device, a
// directory, a socket) fails with "<quoted path> is not a regular file".
Result<File> OpenRegularFile(const std::filesystem::path& path);

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_FILES_REGULAR_FILE_H
