#pragma once

// What replacing the table needs from the operating system: the temporary
// file a new table is written to, and its rename over the table. Paths are
// UTF-8. One source file per system: file_replacing_posix.cpp,
// file_replacing_windows.cpp.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace palettes::file_replacing {

using Deadline = std::chrono::steady_clock::time_point;

// Creates a new file named prefix + a unique suffix, for writing, readable
// like any other file the user creates, and marked as in use for as long as
// it is open (see RemoveAbandonedFile). Returns -1 on failure; `path` gets
// the name.
int CreateUniqueFile(const std::string& prefix, std::string& path);
// Whether the text is a suffix CreateUniqueFile makes.
bool IsUniqueSuffix(const std::string& suffix);
// Removes a file CreateUniqueFile made and nobody has open any more; a
// folder, or a file still being written, stays.
void RemoveAbandonedFile(const std::string& path);
// The names of the entries in a folder; none if it cannot be read.
std::vector<std::string> NamesIn(const std::string& directory);
// Writes everything or returns false.
bool WriteAll(int file, const char* data, std::size_t size);
// Closes a file CreateUniqueFile opened, without flushing it.
void CloseFile(int file);
// Flushes the file to the disk, then closes it.
bool SyncAndClose(int file);
// Moves `from` over `to` in one step, replacing `to` if it exists. Where
// another program may hold either file open for a moment (Windows: a virus
// scanner, the search indexer), tried again now and then until `give_up_at`.
bool RenameOver(const std::string& from, const std::string& to, Deadline give_up_at = {});
// Removes the file, tried again as RenameOver does; false if it is still there.
bool RemoveFile(const std::string& path, Deadline give_up_at = {});

}  // namespace palettes::file_replacing
