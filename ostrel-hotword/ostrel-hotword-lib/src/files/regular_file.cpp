#include "ostrel-hotword-lib/src/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {

Result<File> OpenRegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting for one; the descriptor is closed again before anything reads it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OsError(errno);
  const auto fail = [fd](Error error) {
    ::close(fd);
    return error;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(OsError(errno));
  if (!S_ISREG(st.st_mode)) return fail(Error(DebugQuoted(path) + " is not a regular file"));
  // Reads of a regular file never wait anyway; blocking mode keeps stdio's
  // reading plain.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(OsError(errno));
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) return fail(OsError(errno));
  return File(file);
}

}  // namespace ostrel
