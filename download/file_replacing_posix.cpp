#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "download/file_replacing.h"

namespace palettes::file_replacing {

int CreateUniqueFile(const std::string& prefix, std::string& path) {
  path = prefix + "XXXXXX";
  const int file = mkostemp(path.data(), O_CLOEXEC);
  if (file < 0) return -1;
  // In use while open: RemoveAbandonedFile leaves it alone. Locked before
  // anything else; until then only its age keeps another start's sweep away.
  flock(file, LOCK_EX | LOCK_NB);
  // Readable like any file the user creates; mkstemp makes it private.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(file, 0666 & ~mask);
  return file;
}

namespace {

// How long ago the file was last written to, by the wall clock its time
// stamps are kept in; negative for a time stamp in the future.
std::chrono::milliseconds ChangedAgo(const struct stat& status) {
#ifdef __APPLE__
  const timespec changed = status.st_mtimespec;
#else
  const timespec changed = status.st_mtim;
#endif
  const auto since_epoch =
      std::chrono::seconds(changed.tv_sec) + std::chrono::nanoseconds(changed.tv_nsec);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch() - since_epoch);
}

}  // namespace

bool IsUniqueSuffix(const std::string& suffix) {
  // mkstemp's six letters and digits.
  if (suffix.size() != 6) return false;
  for (const char c : suffix)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void RemoveAbandonedFile(const std::string& path, std::chrono::milliseconds idle) {
  const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return;
  struct stat status = {};
  // Locked while the name is removed, so that it is the file found abandoned.
  if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && ChangedAgo(status) >= idle &&
      flock(file, LOCK_EX | LOCK_NB) == 0)
    unlink(path.c_str());
  close(file);
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* const folder = opendir(directory.c_str());
  if (!folder) return names;
  while (const dirent* entry = readdir(folder)) names.emplace_back(entry->d_name);
  closedir(folder);
  return names;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(file, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

void CloseFile(int file) { close(file); }

// Renamed while still open, and so locked: no other start's sweep can take
// it between the two. Nothing holds a name here: a failure is final.
bool SyncRenameAndClose(int file, const std::string& from, const std::string& to, Deadline) {
  const bool renamed = fsync(file) == 0 && rename(from.c_str(), to.c_str()) == 0;
  close(file);
  return renamed;
}

bool RemoveFile(const std::string& path, Deadline) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace palettes::file_replacing
