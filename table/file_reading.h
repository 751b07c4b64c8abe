#pragma once

// What the table code needs from the operating system: reading a file, and
// the path separator. Paths are UTF-8. Failures set errno (the C runtime's on
// Windows), which the callers map to the program's messages. One source file
// per system: file_reading_posix.cpp, file_reading_windows.cpp.

#include <cstddef>
#include <string>

namespace palettes::file_reading {

// The separators the program's paths may be written with: '/', and on
// Windows '\\' too.
bool IsPathSeparator(char c);

// Opens a file for reading, in binary mode: every byte, carriage returns and
// byte 26 included, reaches the reader unchanged. -1 on failure; also,
// without blocking, for anything but a regular file (EISDIR for a directory,
// EACCES for a FIFO, a pipe or a device).
int OpenForReading(const std::string& path);
// Bytes read (0 at the end) or -1; retried when interrupted.
long ReadSome(int file, void* buffer, std::size_t size);
// 0 or -1.
int CloseFile(int file);

}  // namespace palettes::file_reading
