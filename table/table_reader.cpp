#include "table/table_reader.h"

#include <cerrno>
#include <cstring>

#include "palette/precision.h"
#include "table/decimal.h"
#include "table/platform.h"
#include "table/program_dir.h"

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
  file_.fd = platform::OpenForReading(path);
  if (file_.fd < 0) throw IoErrorFromErrno(errno);

  for (int i = 0; i < kHeaderLines; ++i) SkipLine();
  // The row index as the program has always computed it: column * 80 * 1/800
  // in extended precision, truncated. It equals column / 10 for 0..1999.
  const auto rows = static_cast<std::int64_t>(
      static_cast<Extended>(static_cast<std::int64_t>(column) * 80) * OneOver800);
  for (std::int64_t i = 0; i < rows + 1 && !at_end_; ++i) SkipLine();
}

TableFile::Descriptor::~Descriptor() {
  if (fd >= 0) platform::CloseFile(fd);
}

bool TableFile::Refill() {
  const long got = platform::ReadSome(file_.fd, buffer_, sizeof buffer_);
  if (got < 0) throw IoErrorFromErrno(errno);
  position_ = 0;
  length_ = static_cast<std::size_t>(got);
  return got > 0;
}

int TableFile::Peek() {
  if (at_end_) return kEnd;
  if (position_ == length_ && !Refill()) {
    at_end_ = true;
    return kEnd;
  }
  if (buffer_[position_] == kEndOfText) {
    at_end_ = true;
    return kEnd;
  }
  return buffer_[position_];
}

void TableFile::SkipLine() {
  // Whole buffers at a time: the skips pass over most of the file.
  for (;;) {
    if (Peek() == kEnd) return;
    const unsigned char* const from = buffer_ + position_;
    const std::size_t available = length_ - position_;
    const auto* line_end = static_cast<const unsigned char*>(std::memchr(from, kCarriageReturn, available));
    const std::size_t scanned = line_end ? static_cast<std::size_t>(line_end - from) : available;
    if (std::memchr(from, kEndOfText, scanned)) {
      at_end_ = true;
      return;
    }
    position_ += scanned;
    if (line_end) break;
  }
  ++position_;  // the carriage return
  if (Peek() == kLineFeed) ++position_;
}

double TableFile::ReadNumber() {
  int c;
  while ((c = Peek()) != kEnd && c <= ' ') ++position_;
  if (c == kEnd) return 0;

  // A longer run is cut; its rest starts the next number.
  char text[kLongestNumber];
  std::size_t length = 0;
  while (length < kLongestNumber && (c = Peek()) != kEnd && c > ' ') {
    text[length++] = static_cast<char>(c);
    ++position_;
  }
  double value = 0;
  if (!ParseDecimalReal(text, length, value)) throw EInOutError(106, "Invalid numeric input");
  return value;
}

void TableFile::Close() {
  if (file_.fd < 0) return;
  const int fd = file_.fd;
  file_.fd = -1;
  if (platform::CloseFile(fd) != 0) throw IoErrorFromErrno(errno);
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
