/*
 * Does the same file work through the C runtime's descriptors and the wide-character Windows
 * calls, converting each UTF-8 path first. A path that cannot be converted makes RenameOver return
 * false and RemoveFile do nothing. winsock2.h has to precede windows.h, which may otherwise bring
 * in the older, conflicting winsock.h.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "download/platform.h"
#include "table/platform_windows.h"

namespace palettes::platform {

int CreateUniqueFile(const std::string& prefix, std::string& path) {
  // The name only has to be unused: the file is created exclusively.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t mix = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                              GetTickCount64() ^ (static_cast<std::uint64_t>(++counter) * 0x9E3779B97F4A7C15u);
    char suffix[17];
    // Lowest four bits first: a mix ending in 0x2f gives a suffix starting with "f2".
    for (int i = 0; i < 16; ++i) suffix[i] = "0123456789abcdef"[(mix >> (4 * i)) & 15];
    suffix[16] = 0;
    path = prefix + suffix;
    const int file = OpenWide(path, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    // Only a name already taken is worth another try; other errors return -1 at once.
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    // _write takes an unsigned count but returns an int, so a piece is at most 1 GiB; 3 GiB go out
    // in three or more.
    const int done = _write(file, data, static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30)));
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool SyncAndClose(int file) {
  const bool synced = _commit(file) == 0;
  return _close(file) == 0 && synced;
}

bool RenameOver(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  if (!ToWide(from, wide_from) || !ToWide(to, wide_to)) return false;
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  return MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveFile(const std::string& path) {
  std::wstring wide;
  if (ToWide(path, wide)) _wunlink(wide.c_str());
}

bool IsIPv6Address(const std::string& text) {
  IN6_ADDR address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace palettes::platform
