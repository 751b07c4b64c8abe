#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

#include "table/file_reading.h"
#include "table/windows_paths.h"

namespace palettes::file_reading {

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

int OpenForReading(const std::string& path) {
  const int file = windows_paths::OpenWide(path, _O_RDONLY);
  if (file < 0) return -1;
  // Only a file on a disk has an end: a pipe or a device (NUL, a console)
  // could block the reader or feed it for ever.
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(file))) != FILE_TYPE_DISK) {
    _close(file);
    errno = EACCES;
    return -1;
  }
  return file;
}

long ReadSome(int file, void* buffer, std::size_t size) {
  return _read(file, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

int CloseFile(int file) { return _close(file); }

}  // namespace palettes::file_reading
