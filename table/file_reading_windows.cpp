#include <fcntl.h>
#include <io.h>

#include <climits>

#include "table/file_reading.h"
#include "table/windows_paths.h"

namespace palettes::file_reading {

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

int OpenForReading(const std::string& path) { return windows_paths::OpenWide(path, _O_RDONLY); }

long ReadSome(int file, void* buffer, std::size_t size) {
  return _read(file, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

int CloseFile(int file) { return _close(file); }

}  // namespace palettes::file_reading
