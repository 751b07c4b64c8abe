#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace palettes {

// A new table put in the place of the one in a folder, all or nothing, by
// the desktop's download and by the page's module alike. It is written to a
// temporary file beside the table, named the table's name,
// config::kPartialDownloadSuffix and a unique ending, which replaces the
// table by one rename only when it is a whole table (IsUsableTable) and on
// the disk. Otherwise, and when it goes out of scope not installed, the
// temporary file is removed and the table is as it was.
class TableReplacement {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // `directory` ends with a separator, as ProgramDir() does. Where another
  // program may hold a file for a moment (Windows), renaming and removing
  // are tried again until `give_up_at`.
  explicit TableReplacement(const std::string& directory, Deadline give_up_at = {});
  ~TableReplacement();
  TableReplacement(const TableReplacement&) = delete;
  TableReplacement& operator=(const TableReplacement&) = delete;

  // Whether the temporary file could be created.
  bool ok() const { return file_ >= 0; }
  // The bytes written so far.
  std::int64_t written() const { return written_; }
  // Appends to the new table; false, and Install refuses, if not all of it
  // reached the file.
  bool Write(const char* data, std::size_t size);
  // Puts what was written in the table's place if it is a whole table;
  // false leaves the table as it was.
  bool Install();

 private:
  static constexpr int kNotCreated = -1;
  static constexpr int kClosed = -2;

  std::string table_;
  Deadline give_up_at_;
  std::string path_;
  int file_;
  std::int64_t written_ = 0;
  bool write_failed_ = false;
  bool installed_ = false;
};

// Removes what replacements cut off (the program ended by Ctrl+C, a logout
// or the task manager while it waited) left beside the table in `directory`:
// only files named as TableReplacement names its temporary file, and only
// those that no replacement has open and that nothing has written to for
// twice the download's total limit.
void RemoveAbandonedReplacements(const std::string& directory);

}  // namespace palettes
