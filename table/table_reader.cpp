#include "table/table_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "arith/extended.h"
#include "table/decimal.h"
#include "table/file_reading.h"
#include "table/picture_columns.h"
#include "table/table_path.h"

namespace palettes {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfText = 26;  // Control-Z ends the file
constexpr std::size_t kLongestNumber = 64;
constexpr int kHeaderLines = 3;

}  // namespace

EInOutError IoErrorFromErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
      return EInOutError(2, "File not found");
    case ENAMETOOLONG:
    case ENOTDIR:
    case ELOOP:
    case EINVAL:
      return EInOutError(3, "Invalid filename");
    case EMFILE:
    case ENFILE:
      return EInOutError(4, "Too many open files");
    case EACCES:
    case EPERM:
    case EISDIR:  // a directory where the file should be (Windows says EACCES)
      return EInOutError(5, "File access denied");
    default:
      return EInOutError(error_number, "I/O error " + std::to_string(error_number));
  }
}

TableFile::TableFile(const std::string& path, std::int32_t column) {
  file_.fd = file_reading::OpenForReading(path);
  if (file_.fd < 0) throw IoErrorFromErrno(errno);
  SkipToColumn(column);
}

TableFile::TableFile(const std::string* bytes, std::int32_t column) : bytes_(bytes) {
  SkipToColumn(column);
}

TableFile TableFile::FromBytes(const std::string& bytes, std::int32_t column) {
  return TableFile(&bytes, column);
}

void TableFile::SkipToColumn(std::int32_t column) {
  // The row index as the program has always computed it: column * 80 * 1/800
  // in extended precision, truncated. It equals column / 10 for 0..1999.
  static_assert(kColumnsPerTableRow == 800 / 80, "the row index is column / kColumnsPerTableRow");
  const std::int64_t rows =
      Truncate(Extended(static_cast<long long>(column) * 80) * OneOver800<Extended>());
  SkipLines(kHeaderLines);
  SkipLines(rows + 1);
}

TableFile::Descriptor::~Descriptor() {
  if (fd >= 0) file_reading::CloseFile(fd);
}

bool TableFile::Refill() {
  if (ended_) return false;
  long got;
  if (bytes_) {
    got = static_cast<long>(std::min(sizeof buffer_, bytes_->size() - bytes_read_));
    std::memcpy(buffer_, bytes_->data() + bytes_read_, static_cast<std::size_t>(got));
    bytes_read_ += static_cast<std::size_t>(got);
  } else {
    got = file_reading::ReadSome(file_.fd, buffer_, sizeof buffer_);
  }
  if (got < 0) throw IoErrorFromErrno(errno);
  position_ = 0;
  length_ = static_cast<std::size_t>(got);
  // Control-Z ends the file: what follows it is never looked at, nor read.
  if (const void* end = std::memchr(buffer_, kEndOfText, length_)) {
    length_ = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - buffer_);
    ended_ = true;
  }
  return length_ > 0;
}

int TableFile::Peek() {
  if (at_end_) return kEnd;
  if (position_ == length_ && !Refill()) {
    at_end_ = true;
    return kEnd;
  }
  return buffer_[position_];
}

void TableFile::SkipLines(std::int64_t count) {
  // Whole buffers at a time: the skips pass over most of the file.
  for (; count > 0; --count) {
    for (;;) {
      if (Peek() == kEnd) {
        ran_into_end_ |= !ended_;
        return;
      }
      const unsigned char* const from = buffer_ + position_;
      const auto* line_end = static_cast<const unsigned char*>(
          std::memchr(from, kCarriageReturn, length_ - position_));
      if (line_end) {
        position_ += static_cast<std::size_t>(line_end - from) + 1;  // and the carriage return
        break;
      }
      position_ = length_;
    }
    // A line feed right after the carriage return belongs to the line end.
    if (position_ < length_ ? buffer_[position_] == kLineFeed : Peek() == kLineFeed) ++position_;
  }
}

double TableFile::ReadNumber() {
  int c;
  while ((c = Peek()) != kEnd && c <= ' ') ++position_;
  if (c == kEnd) {
    ran_into_end_ |= !ended_;
    return 0;
  }

  // A longer run is cut; its rest starts the next number. Read in place
  // when it ends inside the buffer, as nearly every run does; copied, going
  // back to Peek where the buffer runs out, when it may go on in the next.
  const char* const start = reinterpret_cast<const char*>(buffer_) + position_;
  const std::size_t available = length_ - position_;
  const std::size_t limit = available < kLongestNumber ? available : kLongestNumber;
  std::size_t run = 0;
  while (run < limit && ' ' < static_cast<unsigned char>(start[run])) ++run;
  double value = 0;
  if (run < available || run == kLongestNumber) {
    position_ += run;
    if (!ParseDecimalReal(start, run, value)) throw EInOutError(106, "Invalid numeric input");
    return value;
  }
  char text[kLongestNumber];
  std::size_t length = 0;
  while (length < kLongestNumber) {
    if (position_ == length_ && Peek() == kEnd) {
      ran_into_end_ |= !ended_;
      break;
    }
    const unsigned char byte = buffer_[position_];
    if (byte <= ' ') break;
    text[length++] = static_cast<char>(byte);
    ++position_;
  }
  if (!ParseDecimalReal(text, length, value)) throw EInOutError(106, "Invalid numeric input");
  return value;
}

void TableFile::Close() {
  if (file_.fd < 0) return;
  const int fd = file_.fd;
  file_.fd = -1;
  if (file_reading::CloseFile(fd) != 0) throw IoErrorFromErrno(errno);
}

TableFile OpenTableAt(std::int32_t column) { return TableFile(TablePath(), column); }

SensitivityRow ReadSensitivityRow(TableFile& table) {
  table.ReadNumber();  // the wavelength
  SensitivityRow row;
  row.X = table.ReadNumber();
  row.Y = table.ReadNumber();
  row.Z = table.ReadNumber();
  return row;
}

void CloseTable(TableFile& table) { table.Close(); }

}  // namespace palettes
