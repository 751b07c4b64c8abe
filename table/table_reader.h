#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace palettes {

// An input/output failure. The code is one of 2 (file not found), 3 (invalid
// filename), 4 (too many open files), 5 (access denied), 106 (invalid numeric
// input), or else the operating system's own error number.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

// The error for an errno value from opening, reading or closing the table.
EInOutError IoErrorFromErrno(int error_number);

struct SensitivityRow {
  double X = 0, Y = 0, Z = 0;
};

// The table file, opened read-only and positioned at the data row of one
// column. Read through a small buffer, never whole; closed by Close() or, on
// an error path, when it goes out of scope.
class TableFile {
 public:
  TableFile(const std::string& path, std::int32_t column);
  // The same reader over a whole file's bytes, read once, for checking many
  // columns of one file; `bytes` must outlive it. Read through the same
  // buffer, a piece at a time, as from the file.
  static TableFile FromBytes(const std::string& bytes, std::int32_t column);
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Skips `count` lines: each to just after the next carriage return (and a
  // line feed right after it). At the end of the file it does nothing.
  void SkipLines(std::int64_t count);
  // The next number; 0 when the file ends before one starts.
  double ReadNumber();
  // Whether nothing is left to read.
  bool AtEnd() { return Peek() == kEnd; }
  // Whether a read so far ran into the physical end of the file, so that its
  // result depends on where the file stops: a skip that found no carriage
  // return, a search for a number that found none, a number the end cut
  // short. A Control-Z ends the file on purpose and counts for none of these.
  bool RanIntoEnd() const { return ran_into_end_; }
  void Close();

 private:
  static constexpr int kEnd = -1;
  TableFile(const std::string* bytes, std::int32_t column);
  void SkipToColumn(std::int32_t column);
  int Peek();
  bool Refill();

  // Closes on destruction, also when positioning fails inside the
  // constructor, where ~TableFile would not run.
  struct Descriptor {
    int fd = -1;
    ~Descriptor();
  };

  Descriptor file_;
  const std::string* bytes_ = nullptr;  // read from instead of file_
  std::size_t bytes_read_ = 0;
  bool at_end_ = false;
  bool ended_ = false;  // a Control-Z was read: the file ends where it stood
  bool ran_into_end_ = false;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  unsigned char buffer_[4096];
};

// Opens TablePath() and skips the header and the rows before the column's.
TableFile OpenTableAt(std::int32_t column);

// Reads four numbers and drops the first.
SensitivityRow ReadSensitivityRow(TableFile& table);

void CloseTable(TableFile& table);

}  // namespace palettes
