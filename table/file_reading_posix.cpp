#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "table/file_reading.h"

namespace palettes::file_reading {

bool IsPathSeparator(char c) { return c == '/'; }

int OpenForReading(const std::string& path) {
  int file;
  do {
    file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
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
