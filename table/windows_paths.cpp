/*
 * Opens files by UTF-8 path: the path is widened and passed to the C runtime, and on failure errno
 * is refined from the Windows error code.
 */
#include "table/windows_paths.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

namespace palettes::windows_paths {

bool ToWide(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  // MultiByteToWideChar fails on a zero length, which would read as invalid text.
  if (utf8.empty()) return true;
  if (utf8.size() > INT_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int size = static_cast<int>(utf8.size());
  // This call only measures; with an explicit size no terminator is counted, so "abc" gives 3.
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) {
    errno = EINVAL;
    return false;
  }
  wide.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
  return true;
}

int OpenWide(const std::string& path, int flags, int mode) {
  std::wstring wide;
  if (!ToWide(path, wide)) return -1;
  // Cleared so that a code left by an earlier call cannot be mistaken for this one's.
  _doserrno = 0;
  const int file = _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
  if (file < 0) {
    if (const int refined = ErrnoFromWindowsError(_doserrno)) errno = refined;
  }
  return file;
}

int ErrnoFromWindowsError(unsigned long code) {
  switch (code) {
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    // Zero makes OpenWide keep the errno _wopen set.
    default:
      return 0;
  }
}

}  // namespace palettes::windows_paths
