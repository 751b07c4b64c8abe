#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "download/file_replacing.h"
#include "table/windows_paths.h"

namespace palettes::file_replacing {

using windows_paths::OpenWide;
using windows_paths::ToWide;

int CreateUniqueFile(const std::string& prefix, std::string& path) {
  // The name only has to be unused: the file is created exclusively.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t mix = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                              GetTickCount64() ^
                              (static_cast<std::uint64_t>(++counter) * 0x9E3779B97F4A7C15u);
    char suffix[17];
    for (int i = 0; i < 16; ++i) suffix[i] = "0123456789abcdef"[(mix >> (4 * i)) & 15];
    suffix[16] = 0;
    path = prefix + suffix;
    const int file = OpenWide(path, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const int done =
        _write(file, data, static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30)));
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

void CloseFile(int file) { _close(file); }

namespace {

// A virus scanner or the search indexer often opens a file just written and
// holds it for a moment; the rename or removal then fails with one of these.
bool IsMomentary(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// Runs `attempt` until it succeeds, fails for good, or the next try would
// come after `give_up_at`; a few times, at growing intervals up to 1.3 s.
template <typename Attempt>
bool Retried(Deadline give_up_at, Attempt attempt) {
  auto pause = std::chrono::milliseconds(20);
  for (int tries = 0;; ++tries) {
    if (attempt()) return true;
    if (!IsMomentary(GetLastError()) || tries == 6 ||
        std::chrono::steady_clock::now() + pause > give_up_at)
      return false;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

}  // namespace

bool IsUniqueSuffix(const std::string& suffix) {
  // CreateUniqueFile's sixteen hexadecimal digits.
  if (suffix.size() != 16) return false;
  for (const char c : suffix)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A file being written is open without sharing its deletion, so it stays;
// one just closed for its rename was written to a moment ago, so it stays too.
void RemoveAbandonedFile(const std::string& path, std::chrono::milliseconds idle) {
  std::wstring wide;
  if (!ToWide(path, wide)) return;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& time) {  // of 100 ns
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
  };
  const std::int64_t idle_ticks = static_cast<std::int64_t>(idle.count()) * 10000;
  if (ticks(now_time) - ticks(data.ftLastWriteTime) < idle_ticks) return;
  DeleteFileW(wide.c_str());
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::wstring pattern;
  if (!ToWide(directory + "*", pattern)) return names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) continue;
    std::string name(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name.data(), size, nullptr, nullptr);
    name.resize(static_cast<std::size_t>(size - 1));
    names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// An open file cannot be renamed here: closed first. Another start's sweep
// leaves it alone all the same, as it was written to a moment ago.
bool SyncRenameAndClose(int file, const std::string& from, const std::string& to,
                        Deadline give_up_at) {
  const bool synced = _commit(file) == 0;
  if (_close(file) != 0 || !synced) return false;
  std::wstring wide_from, wide_to;
  if (!ToWide(from, wide_from) || !ToWide(to, wide_to)) return false;
  return Retried(give_up_at, [&] {
    return MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

bool RemoveFile(const std::string& path, Deadline give_up_at) {
  std::wstring wide;
  if (!ToWide(path, wide)) return false;
  return Retried(give_up_at, [&] {
    if (_wunlink(wide.c_str()) == 0) return true;
    // _wunlink keeps Windows' own reason in _doserrno.
    if (errno == ENOENT) return true;
    SetLastError(static_cast<DWORD>(_doserrno));
    return false;
  });
}

}  // namespace palettes::file_replacing
