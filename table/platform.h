#pragma once

// Everything the table code needs from the operating system, in one place:
// files, the temporary file of a download, address parsing and loading a
// library at run time. Paths are UTF-8; on Windows they become wide strings
// here. Failures set errno (the C runtime's on Windows), which the callers
// map to the program's messages.

#include <cstddef>
#include <string>

namespace palettes::platform {

// The separator the program's paths are written with. Windows accepts '/'
// too, and also writes '\\'.
inline bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

#ifdef _WIN32
// The errno value for a Windows error code from opening a file, where the C
// runtime's own choice loses the difference (a name too long is not a file
// not found; another program's lock denies access); 0 for codes it maps well.
int ErrnoFromWindowsError(unsigned long code);
#endif

// Opens a file for reading, in binary mode: every byte, carriage returns and
// byte 26 included, reaches the reader unchanged. -1 on failure.
int OpenForReading(const std::string& path);
// Bytes read (0 at the end) or -1; retried when interrupted.
long ReadSome(int file, void* buffer, std::size_t size);
// 0 or -1.
int CloseFile(int file);

// Creates a new file named prefix + a unique suffix, for writing, readable
// like any other file the user creates. Returns -1 on failure; `path` gets
// the name.
int CreateUniqueFile(const std::string& prefix, std::string& path);
// Writes everything or returns false.
bool WriteAll(int file, const char* data, std::size_t size);
// Flushes the file to the disk, then closes it.
bool SyncAndClose(int file);
// Moves `from` over `to` in one step, replacing `to` if it exists.
bool RenameOver(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

// Whether the text is an IPv6 address in its usual notation.
bool IsIPv6Address(const std::string& text);

// A shared library loaded at run time, or null; and one of its functions.
void* OpenSharedLibrary(const char* name);
void* SharedLibraryFunction(void* library, const char* name);

}  // namespace palettes::platform
