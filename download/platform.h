#pragma once

// What the download needs from the operating system: the temporary file the
// body goes to and its replacement of the table, address parsing, and loading
// a library at run time. Paths are UTF-8. One source file per system:
// platform_posix.cpp, platform_windows.cpp.

#include <cstddef>
#include <string>

namespace palettes::platform {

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

#ifndef _WIN32
// A shared library loaded at run time, or null; and one of its functions.
// Only the libcurl transport needs them, which Windows builds leave out.
void* OpenSharedLibrary(const char* name);
void* SharedLibraryFunction(void* library, const char* name);
#endif

}  // namespace palettes::platform
