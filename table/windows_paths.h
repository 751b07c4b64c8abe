#pragma once

// Windows only: UTF-8 paths opened through the wide-character functions, for
// the table's reader and for the download's files (windows_paths.cpp).

#include <string>

namespace palettes::windows_paths {

// UTF-8 to the wide strings of Windows' file functions; false, with errno
// set, for text that is not UTF-8.
bool ToWide(const std::string& utf8, std::wstring& wide);

// Opens a file through the C runtime, in binary mode and not inherited by
// child processes, with errno refined as below. -1 on failure.
int OpenWide(const std::string& path, int flags, int mode = 0);

// The errno value for a Windows error code from opening a file, where the C
// runtime's own choice loses the difference (a name too long is not a file
// not found; another program's lock denies access); 0 for codes it maps well.
int ErrnoFromWindowsError(unsigned long code);

}  // namespace palettes::windows_paths
