#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "table/file_reading.h"

namespace palettes::file_reading {

bool IsPathSeparator(char c) { return c == '/'; }

int OpenForReading(const std::string& path) {
  int file;
  do {
    // Not blocking: opening a FIFO waits for a writer otherwise. A regular
    // file reads the same either way.
    file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return -1;
  // Only a regular file has an end: a FIFO or a device (/dev/zero) could
  // block the reader or feed it for ever.
  struct stat status = {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
    close(file);
    errno = error;
    return -1;
  }
  return file;
}

long ReadSome(int file, void* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(file, buffer, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

int CloseFile(int file) {
  // After EINTR the descriptor is gone all the same.
  return close(file) != 0 && errno != EINTR ? -1 : 0;
}

}  // namespace palettes::file_reading
