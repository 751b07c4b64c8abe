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
// Removes a file CreateUniqueFile made that nobody has open any more and
// nobody has written to for `idle`; a folder, a file still open, and one
// written to more recently (it may be a moment from its lock, or from its
// rename) stay.
void RemoveAbandonedFile(const std::string& path, std::chrono::milliseconds idle);
// The names of the entries in a folder; none if it cannot be read.
std::vector<std::string> NamesIn(const std::string& directory);
// Writes everything or returns false.
bool WriteAll(int file, const char* data, std::size_t size);
// Closes a file CreateUniqueFile opened, without flushing it.
void CloseFile(int file);
// Flushes `file`, which CreateUniqueFile opened as `from`, to the disk, moves
// it over `to` in one step, replacing `to` if it exists, and closes it,
// whatever the outcome. Where an open file can be renamed (POSIX) it keeps
// its mark of being in use until it has its new name; elsewhere (Windows) it
// is closed first. Where another program may hold either file open for a
// moment (Windows: a virus scanner, the search indexer), the rename is tried
// again now and then until `give_up_at`.
bool SyncRenameAndClose(int file, const std::string& from, const std::string& to,
                        Deadline give_up_at = {});
// Removes the file, tried again as SyncRenameAndClose renames; false if it
// is still there.
bool RemoveFile(const std::string& path, Deadline give_up_at = {});

}  // namespace palettes::file_replacing
