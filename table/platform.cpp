/*
 * Implements the same set of file, address and library functions twice, once on the Windows C
 * runtime and API and once on POSIX. The Windows half turns each UTF-8 path into a wide string
 * first and opens files through OpenWide, which also refines errno. For replacing a file the calls
 * chain: CreateUniqueFile, WriteAll, SyncAndClose, then RenameOver, or RemoveFile to give up.
 */
#include "table/platform.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace palettes::platform {

#ifdef _WIN32

namespace {

// False, with errno set, for text that is not UTF-8.
bool ToWide(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  // MultiByteToWideChar reports a length of 0 as an error, so empty text is settled here.
  if (utf8.empty()) return true;
  if (utf8.size() > INT_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int size = static_cast<int>(utf8.size());
  // The first call only counts and rejects malformed UTF-8; the second fills the buffer. A
  // character of four bytes becomes two wide units, so the length cannot be taken from the input.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) {
    errno = EINVAL;
    return false;
  }
  wide.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
  return true;
}

int OpenWide(const std::string& path, int flags, int mode = 0) {
  std::wstring wide;
  if (!ToWide(path, wide)) return -1;
  // Cleared so that a code left by an earlier failure cannot be mistaken for this one's.
  _doserrno = 0;
  const int file = _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
  if (file < 0) {
    if (const int refined = ErrnoFromWindowsError(_doserrno)) errno = refined;
  }
  return file;
}

}  // namespace

int ErrnoFromWindowsError(unsigned long code) {
  switch (code) {
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    // Zero makes OpenWide keep the runtime's errno. CreateUniqueFile relies on this: EEXIST must
    // come through unchanged.
    default:
      return 0;
  }
}

int OpenForReading(const std::string& path) { return OpenWide(path, _O_RDONLY); }

long ReadSome(int file, void* buffer, std::size_t size) {
  // _read returns an int, so one call is held to INT_MAX bytes; a larger request comes back short.
  return _read(file, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

int CloseFile(int file) { return _close(file); }

int CreateUniqueFile(const std::string& prefix, std::string& path) {
  // The name only has to be unused: the file is created exclusively.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter moves on with each attempt, so a retry within the same clock tick still gets
    // another name.
    const std::uint64_t mix = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                              GetTickCount64() ^ (static_cast<std::uint64_t>(++counter) * 0x9E3779B97F4A7C15u);
    char suffix[17];
    // One hex digit per four bits, lowest first: a value ending in 1f gives a suffix starting
    // "f1".
    for (int i = 0; i < 16; ++i) suffix[i] = "0123456789abcdef"[(mix >> (4 * i)) & 15];
    suffix[16] = 0;
    path = prefix + suffix;
    const int file = OpenWide(path, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    // Only a name already taken is worth another try; other errors would come back each time.
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    // Pieces of at most 1 GiB fit the int result of _write.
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
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy.
  // Write-through delays the return until the move is on the disk.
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

void* OpenSharedLibrary(const char* name) {
  std::wstring wide;
  if (!ToWide(name, wide)) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
}

void* SharedLibraryFunction(void* library, const char* name) {
  const FARPROC function = GetProcAddress(static_cast<HMODULE>(library), name);
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(function));
}

#else

int OpenForReading(const std::string& path) {
  int file;
  do {
    file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  return file;
}

long ReadSome(int file, void* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(file, buffer, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

int CloseFile(int file) {
  // After EINTR the descriptor is gone all the same.
  return close(file) != 0 && errno != EINTR ? -1 : 0;
}

int CreateUniqueFile(const std::string& prefix, std::string& path) {
  path = prefix + "XXXXXX";
  // mkostemp overwrites the six X's in place, so path holds the real name afterwards.
  const int file = mkostemp(path.data(), O_CLOEXEC);
  if (file < 0) return -1;
  // Readable like any file the user creates; mkstemp makes it private.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. A mask of 077 leaves the
  // file at 0600.
  umask(mask);
  fchmod(file, 0666 & ~mask);
  return file;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(file, data, size);
    if (done < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, or the loop might never end.
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool SyncAndClose(int file) {
  // fsync needs the open descriptor, so it comes first; its failure is reported even if the close
  // succeeds.
  const bool synced = fsync(file) == 0;
  return close(file) == 0 && synced;
}

bool RenameOver(const std::string& from, const std::string& to) {
  // Atomic, but only within one file system; across two it fails and leaves both files as they
  // were.
  return rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

bool IsIPv6Address(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL keeps
// the library's symbols out of later lookups by others.
void* OpenSharedLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* SharedLibraryFunction(void* library, const char* name) { return dlsym(library, name); }

#endif

}  // namespace palettes::platform
