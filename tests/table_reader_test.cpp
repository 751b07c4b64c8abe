#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "arith/faults.h"
#include "table/decimal.h"
#include "table/file_reading.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "table/table_reader.h"
#include "tests/support/test_support.h"
#ifdef _WIN32
#include "table/windows_paths.h"
#endif

namespace palettes {
namespace {

using testing::CountingTable;
using testing::TableText;
using testing::TempDir;
using testing::WriteFile;

class TableReaderTest : public ::testing::Test {
 protected:
  // The row the generators would get for this column from a file holding
  // exactly these bytes.
  SensitivityRow RowFor(const std::string& bytes, int column = 0) {
    WriteFile(path, bytes);
    TableFile table(path, column);
    SensitivityRow row = ReadSensitivityRow(table);
    table.Close();
    return row;
  }

  void ExpectRow(const std::string& bytes, SensitivityRow expected, int column = 0) {
    const SensitivityRow row = RowFor(bytes, column);
    EXPECT_EQ(row.X, expected.X);
    EXPECT_EQ(row.Y, expected.Y);
    EXPECT_EQ(row.Z, expected.Z);
  }

  // The code of the EInOutError that reading raises.
  int ErrorCodeFor(const std::string& bytes, std::string* message = nullptr) {
    try {
      RowFor(bytes);
    } catch (const EInOutError& error) {
      if (message) *message = error.what();
      return error.ErrorCode();
    }
    return 0;
  }

  TempDir dir;
  std::string path = dir / "table.txt";
};

TEST_F(TableReaderTest, LineEndings) {
  const std::string header_and_row0 = "a\rb\r\nc\r0 9 9 9\r";
  const std::pair<std::string, SensitivityRow> cases[] = {
      // carriage return alone, and carriage return with a line feed
      {"a\rb\rc\r0 9 9 9\r400 1 2 3\r", {1, 2, 3}},
      {"a\r\nb\r\nc\r\n0 9 9 9\r\n400 1 2 3\r\n", {1, 2, 3}},
      {header_and_row0 + "400 1 2 3", {1, 2, 3}},
      // a line feed only separates numbers: all of this is one line
      {"a\nb\nc\n0 9 9 9\n400 1 2 3\n", {0, 0, 0}},
      // a line feed after a line feed is not part of the line end
      {"a\r\n\nb\rc\r400 1 2 3\r", {0, 0, 0}},
      // two carriage returns are two line ends: an empty data row 0
      {"a\rb\rc\r\r400 1 2 3\r", {1, 2, 3}},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    ExpectRow(bytes, expected);
  }
}

TEST_F(TableReaderTest, ControlZEndsTheFileAndTheEndReadsAsZeros) {
  const std::pair<std::string, SensitivityRow> cases[] = {
      {"a\rb\rc\r0\r400 1 2\x1a 3\r", {1, 2, 0}},
      {"a\rb\rc\r0\r400 1 2 3\x1a", {1, 2, 3}},
      {"a\rb\x1a\rc\r0\r400 1 2 3\r", {0, 0, 0}},  // the end inside the header
      {"a\rb", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"a\rb\rc\r0\r400 1 2", {1, 2, 0}},  // the end inside the row
      {"a\rb\rc\r0\r400 1 2 \r\n \t ", {1, 2, 0}},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    ExpectRow(bytes, expected);
  }
}

// The reader takes the file 4 KiB at a time: a number or a Control-Z near
// the edge of a buffer must read as anywhere else.
TEST_F(TableReaderTest, ANumberCutByTheEdgeOfTheBufferReadsWhole) {
  const std::string head = "a\rb\rc\r0\r400 ";
  // X starting at 4092 to 4096 puts the edge before "1.25", after each of its
  // characters, and past it; 8190 puts the second edge in it.
  for (const std::size_t at : {4092, 4093, 4094, 4095, 4096, 8190}) {
    SCOPED_TRACE(at);
    ExpectRow(head + std::string(at - head.size(), ' ') + "1.25 2 3\r", {1.25, 2, 3});
  }
}

TEST_F(TableReaderTest, NothingAfterAControlZIsReadEvenInTheNextBuffer) {
  const std::string row = "a\rb\rc\r0\r400 1 2";
  // A Control-Z at these bytes, digits right after it and more from byte 4200.
  for (const std::size_t at :
       {row.size(), std::size_t{4000}, std::size_t{4095}, std::size_t{4096}, std::size_t{4099}}) {
    SCOPED_TRACE(at);
    std::string bytes = row + std::string(at - row.size(), ' ') +
                        "\x1a"
                        "9";
    bytes += std::string(4200 - bytes.size(), ' ') + "3 4 5\r";
    ExpectRow(bytes, {1, 2, 0});
  }
}

TEST_F(TableReaderTest, NumbersAreReadAcrossLineEnds) {
  // A row of three numbers takes its Z from the next line.
  ExpectRow("a\rb\rc\r0\r400 1 2\r405 4 5 6\r", {1, 2, 405});
  // Any byte up to 32 separates numbers.
  ExpectRow(
      "a\rb\rc\r0\r\x01"
      "400\x0b"
      "1\x1f"
      "2\f3\r",
      {1, 2, 3});
}

TEST_F(TableReaderTest, ARunLongerThan64BytesIsCutAndItsRestIsTheNextNumber) {
  const std::string zeros(64, '0');
  ExpectRow("a\rb\rc\r0\r" + zeros + "7 8 9\r", {7, 8, 9});
  ExpectRow("a\rb\rc\r0\r400 " + std::string(63, '0') + "5 6 7\r", {5, 6, 7});
}

TEST_F(TableReaderTest, DecimalRealsInEveryAllowedForm) {
  const std::pair<const char*, double> cases[] = {
      {"0.5", 0.5},
      {"-1.5e+2", -150},
      {"+2", 2},
      {"3E-1", 0.3},
      {"007", 7},
      {"1e0", 1},
      {"0.001368", 0.001368},
      {"-0", -0.0},
      {"1e-400", 0},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      // 20 digits, one more than a 64-bit integer always holds
      {"18446744073709551616", 1.8446744073709552e19},
      {"18446744073709551619", 1.8446744073709552e19},
      {"99999999999999999999", 1e20},
      {"-12345678901234567890.5", -1.2345678901234567e19},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    ExpectRow(std::string("a\rb\rc\r0\r400 ") + text + " 0 0\r", {expected, 0, 0});
  }
}

TEST_F(TableReaderTest, AnythingElseIsInvalidNumericInput) {
  const char* cases[] = {"nan", "inf", "-Infinity", "0x10",  "0,5",   ".5",       "5.",    "1e",
                         "1e+", "+",   "-",         "1.2.3", "1e5x",  "\xc3\xa9", "1_000", "5.e3",
                         "-.5", "+-1", "1e+-5",     "1e5.0", "0x1p3", "nan(1)"};
  for (const char* text : cases) {
    std::string message;
    EXPECT_EQ(ErrorCodeFor(std::string("a\rb\rc\r0\r400 1 ") + text + " 2\r", &message), 106)
        << text;
    EXPECT_EQ(message, "Invalid numeric input") << text;
  }
  // The wavelength is read and checked too, even though it is dropped.
  EXPECT_EQ(ErrorCodeFor("a\rb\rc\r0\rnm 1 2 3\r"), 106);
}

TEST_F(TableReaderTest, ANumberBeyondTheDoubleRangeIsAnOverflow) {
  WriteFile(path, "a\rb\rc\r0\r400 1e400 0 0\r");
  TableFile table(path, 0);
  EXPECT_THROW(ReadSensitivityRow(table), EOverflow);
}

TEST_F(TableReaderTest, TheDecimalPointIsAFullStopWhateverTheLocale) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "emscripten's C library knows no locale with a decimal comma";
#endif
#ifdef _WIN32
  const char* applied = std::setlocale(LC_ALL, "German_Germany.1252");
#else
  // Build a decimal-comma locale privately if the system has none.
  TempDir locales;
  const std::string command =
      "localedef -i de_DE -f UTF-8 " + locales.path() + "de_DE.UTF-8 >/dev/null 2>&1";
  const bool built = std::system(command.c_str()) == 0;
  if (built) setenv("LOCPATH", locales.path().c_str(), 1);
  const char* applied = std::setlocale(LC_ALL, "de_DE.UTF-8");
  unsetenv("LOCPATH");
#endif
  if (!applied || *std::localeconv()->decimal_point != ',')
    GTEST_SKIP() << "no locale with a decimal comma can be set up here";

  ExpectRow("a\rb\rc\r0\r400 0.5 1.25 2e-1\r", {0.5, 1.25, 0.2});
  EXPECT_EQ(ErrorCodeFor("a\rb\rc\r0\r400 0,5 1 1\r"), 106);
  std::setlocale(LC_ALL, "C");
}

TEST_F(TableReaderTest, EachColumnReadsTheRowAfterItsTenColumnGroup) {
  WriteFile(path, CountingTable(81));
  const std::pair<int, int> cases[] = {{0, 1},  {9, 1},    {10, 2},   {19, 2},
                                       {20, 3}, {505, 51}, {790, 80}, {799, 80}};
  for (const auto& [column, row] : cases) {
    TableFile table(path, column);
    const SensitivityRow got = ReadSensitivityRow(table);
    EXPECT_EQ(got.X, row + 1) << "column " << column;
    EXPECT_EQ(got.Z, row + 3) << "column " << column;
    // The next read continues on the next line.
    EXPECT_EQ(ReadSensitivityRow(table).X, column >= 790 ? 0 : row + 2) << "column " << column;
    table.Close();
  }
}

// Bytes this process has read through read() and its kin so far; -1 where
// the system does not say.
long long BytesRead() {
#ifdef _WIN32
  IO_COUNTERS counters{};
  if (!GetProcessIoCounters(GetCurrentProcess(), &counters)) return -1;
  return static_cast<long long>(counters.ReadTransferCount);
#endif
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

TEST_F(TableReaderTest, ARowCostsOnlyTheBytesUpToIt) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP()
      << "emscripten's files live in memory, whole: no sparse file, no count of the bytes read";
#endif
  // A table followed by 64 MiB of trailing nothing (a sparse file).
  WriteFile(path, CountingTable(81));
  std::filesystem::resize_file(path, 64 << 20);
  const long long start = BytesRead();
  testing::ReadFile(path);
  if (start < 0 || BytesRead() - start < (64 << 20))
    GTEST_SKIP() << "this system does not count the bytes read";
  for (int column : {0, 799}) {
    const long long before = BytesRead();
    TableFile table(path, column);
    EXPECT_EQ(ReadSensitivityRow(table).X, column / 10 + 2);
    table.Close();
    EXPECT_LT(BytesRead() - before, 16 << 10) << "column " << column;
  }
}

TEST_F(TableReaderTest, OpenTableAtReadsTheTableBesideTheProgram) {
  SetProgramDir(dir.path());
  WriteFile(TablePath(), CountingTable(81));
  EXPECT_EQ(TablePath(), dir.path() + config::kTableFileName);
  TableFile table = OpenTableAt(25);
  EXPECT_EQ(ReadSensitivityRow(table).X, 4);
  CloseTable(table);
}

TEST_F(TableReaderTest, FilesThatCannotBeReadAreIoErrors) {
  WriteFile(dir / "plain", "x");
  const std::tuple<std::string, int, const char*> cases[] = {
      {dir / "missing.txt", 2, "File not found"},
      {dir / "missing/table.txt", 2, "File not found"},
      {dir.path(), 5, "File access denied"},  // a directory in place of the file
#ifdef _WIN32
      // Windows finds no such folder where a file is named as one.
      {dir / "plain/table.txt", 2, "File not found"},
      {dir / "bad:name<>.txt", 3, "Invalid filename"},
  // Windows reports a name too long as such, Wine as not found: see
  // WindowsErrors below.
#elif !defined(__EMSCRIPTEN__)
      // Emscripten's file system answers both with "not found" (ENOENT), so
      // the reader's mapping of ENOTDIR and ENAMETOOLONG is proven elsewhere.
      {dir / "plain/table.txt", 3, "Invalid filename"},
      {dir / std::string(300, 'n'), 3, "Invalid filename"},
#endif
  };
  for (const auto& [file, code, message] : cases) {
    try {
      TableFile table(file, 0);
      ADD_FAILURE() << file << " opened";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), code) << file;
      EXPECT_STREQ(error.what(), message) << file;
    }
  }
}

#ifndef __EMSCRIPTEN__  // its file system has neither FIFOs nor /dev/zero
// Only a regular file is read: opening a FIFO would wait for a writer, and a
// device such as /dev/zero would feed the reader for ever. Each is refused at
// once, as the reader refuses a directory.
TEST_F(TableReaderTest, WhatIsNoRegularFileIsRefusedWithoutBlocking) {
  std::vector<std::pair<std::string, std::string>> cases;  // what, its path
#ifdef _WIN32
  const std::string pipe_name =
      "\\\\.\\pipe\\palettes-table-" + std::to_string(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  cases = {{"the null device", "NUL"}, {"a named pipe that sends nothing", pipe_name}};
#else
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::filesystem::create_symlink(path, dir / "to-fifo");
  std::filesystem::create_symlink("/dev/zero", dir / "to-zero");
  cases = {{"a FIFO", path},
           {"a symbolic link to a FIFO", dir / "to-fifo"},
           {"a symbolic link to /dev/zero", dir / "to-zero"},
           {"/dev/null", "/dev/null"}};
#endif
  // A reader that blocks or reads on cannot be stopped: the test ends there.
  std::atomic<const char*> running{nullptr};
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    std::fprintf(stderr, "the reader still runs after 5 s on %s\n", running.load());
    std::_Exit(1);
  });
  for (const auto& [what, file] : cases) {
    running = what.c_str();
    try {
      TableFile table(file, 0);
      ReadSensitivityRow(table);
      ADD_FAILURE() << what << " was read";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), 5) << what;
      EXPECT_STREQ(error.what(), "File access denied") << what;
    }
  }
  done = true;
  watchdog.join();
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}
#endif

// Whichever way the conversion takes (short decimals are one exact
// multiplication or division, long ones need more), it must give the nearest
// double, as the C library does.
TEST(ParseDecimalReal, GivesTheNearestDoubleLikeTheCLibrary) {
  std::mt19937_64 random(1931);
  for (int i = 0; i < 200000; ++i) {
    std::string text = (random() & 1) ? "-" : "";
    const int whole = 1 + static_cast<int>(random() % 12),
              fraction = static_cast<int>(random() % 14);
    for (int d = 0; d < whole; ++d) text += static_cast<char>('0' + random() % 10);
    if (fraction > 0) {
      text += '.';
      for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + random() % 10);
    }
    if (random() % 3 == 0) text += "e" + std::to_string(static_cast<int>(random() % 70) - 35);
    double value = 0;
    ASSERT_TRUE(ParseDecimalReal(text.data(), text.size(), value)) << text;
    ASSERT_EQ(value, std::strtod(text.c_str(), nullptr)) << text;
  }
  for (const char* text : {"9007199254740993", "0.1", "1e22", "1e23", "123456789012345678e-5",
                           "4.9406564584124654e-324", "2.2250738585072011e-308"}) {
    double value = 0;
    ASSERT_TRUE(ParseDecimalReal(text, std::strlen(text), value)) << text;
    EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
  }
  // Exact midpoints between two doubles and their neighbours, where only all
  // the digits decide.
  const std::pair<const char*, double> midpoints[] = {
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},  // 1 + 2^-53: to even
      {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p0},
      {"1.00000000000000033306690738754696212708950042724609375",
       0x1.0000000000002p0},  // 1 + 3 * 2^-53
      {"9007199254740993", 0x1p53},
      {"9007199254740995", 0x1.0000000000002p53},
      {"2.4703282292062327208828439643411068618252990130716238221279284125e-324",
       0.0},  // just below 2^-1075
      {"2.4703282292062327208828439643411068618252990130716238221279284126e-324",
       0x1p-1074},  // just above
  };
  for (const auto& [text, expected] : midpoints) {
    double value = -1;
    ASSERT_TRUE(ParseDecimalReal(text, std::strlen(text), value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(IoErrorFromErrno, MapsTheSystemsErrorsToTheProgramsCodes) {
  const std::tuple<int, int, std::string> cases[] = {
      {ENOENT, 2, "File not found"},
      {ENAMETOOLONG, 3, "Invalid filename"},
      {ENOTDIR, 3, "Invalid filename"},
      {ELOOP, 3, "Invalid filename"},
      {EMFILE, 4, "Too many open files"},
      {ENFILE, 4, "Too many open files"},
      {EACCES, 5, "File access denied"},
      {EPERM, 5, "File access denied"},
      {EISDIR, 5, "File access denied"},
      // others keep the system's number, even where it equals one of ours
      {EIO, EIO, "I/O error " + std::to_string(EIO)},
      {ENOSPC, ENOSPC, "I/O error " + std::to_string(ENOSPC)},
  };
  for (const auto& [error_number, code, message] : cases) {
    const EInOutError error = IoErrorFromErrno(error_number);
    EXPECT_EQ(error.ErrorCode(), code) << error_number;
    EXPECT_EQ(error.what(), message) << error_number;
  }
}

// A measure of the files this process holds open.
#ifdef _WIN32
TEST(IoErrorFromErrno, WindowsErrorsTheRuntimeMapsLooselyGetTheProgramsCodes) {
  const std::tuple<unsigned long, int, const char*> cases[] = {
      {ERROR_FILENAME_EXCED_RANGE, 3, "Invalid filename"},
      {ERROR_INVALID_NAME, 3, "Invalid filename"},
      {ERROR_BAD_PATHNAME, 3, "Invalid filename"},
      {ERROR_SHARING_VIOLATION, 5, "File access denied"},
      {ERROR_LOCK_VIOLATION, 5, "File access denied"},
  };
  for (const auto& [windows_error, code, message] : cases) {
    const EInOutError error = IoErrorFromErrno(windows_paths::ErrnoFromWindowsError(windows_error));
    EXPECT_EQ(error.ErrorCode(), code) << windows_error;
    EXPECT_STREQ(error.what(), message) << windows_error;
  }
  EXPECT_EQ(windows_paths::ErrnoFromWindowsError(ERROR_FILE_NOT_FOUND),
            0);  // the runtime's ENOENT is right
}
#endif

int OpenDescriptors() {
#ifdef _WIN32
  // The C runtime hands out the lowest free number: a file left open moves it.
  const int probe = _open("NUL", _O_RDONLY);
  _close(probe);
  return probe;
#else
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (readdir(fds)) ++count;
  closedir(fds);
  return count;
#endif
}

TEST_F(TableReaderTest, TheFileIsClosedOnErrorPathsToo) {
  const int before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    EXPECT_THROW(RowFor("a\rb\rc\r0\r400 1 bad 3\r"), EInOutError);  // while reading a row
    EXPECT_THROW(TableFile(dir.path(), 0), EInOutError);  // while skipping to it (a directory)
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(TableReaderTest, RunningOutOfFileHandlesIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to report anything";
#endif
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "emscripten has neither setrlimit nor dup to take every descriptor";
#endif
  WriteFile(path, CountingTable(81));
#ifdef _WIN32
  // The C runtime's table of files has a fixed size: fill it.
  std::vector<int> taken;
  for (int file; taken.size() < 100000 && (file = _open(path.c_str(), _O_RDONLY)) >= 0;)
    taken.push_back(file);
  int code = 0;
  try {
    TableFile table(path, 0);
  } catch (const EInOutError& error) {
    code = error.ErrorCode();
  }
  for (int file : taken) _close(file);
  EXPECT_EQ(code, 4);
#else
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // The lowest free descriptor becomes the limit: every slot below it is taken.
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int code = 0;
  try {
    TableFile table(path, 0);
  } catch (const EInOutError& error) {
    code = error.ErrorCode();
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, 4);
#endif
}

TEST(EstablishProgramDir, EndsTheDirectoryInOneSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/palettes", "/opt/palettes/"},
      {"/opt/palettes/", "/opt/palettes/"},
      {"/", "/"},
#ifdef _WIN32
      {"C:/Program Files/palettes", "C:/Program Files/palettes/"},
      {"C:\\palettes\\", "C:\\palettes\\"},
#endif
  };
  for (const auto& [directory, expected] : cases) {
    EstablishProgramDir(directory);
    EXPECT_EQ(ProgramDir(), expected);
    EXPECT_EQ(TablePath(), expected + config::kTableFileName);
  }
}

}  // namespace
}  // namespace palettes
