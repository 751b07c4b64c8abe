/*
 * Does the file work with plain POSIX calls. The descriptor CreateUniqueFile returns stays open
 * through WriteAll until SyncAndClose ends it. Failures come back as -1, false or null, except
 * from RemoveFile, which drops them.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "download/platform.h"

namespace palettes::platform {

int CreateUniqueFile(const std::string& prefix, std::string& path) {
  path = prefix + "XXXXXX";
  const int file = mkostemp(path.data(), O_CLOEXEC);
  if (file < 0) return -1;
  // Readable like any file the user creates; mkstemp makes it private.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so the old value goes straight back.
  umask(mask);
  // A mask of 022 gives 0644.
  fchmod(file, 0666 & ~mask);
  return file;
}

bool WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(file, data, size);
    // Interrupted by a signal before writing anything: the same bytes are tried again.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool SyncAndClose(int file) {
  const bool synced = fsync(file) == 0;
  // close comes first in the condition, so the descriptor is given up even when fsync failed.
  return close(file) == 0 && synced;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

bool IsIPv6Address(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

void* OpenSharedLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* SharedLibraryFunction(void* library, const char* name) { return dlsym(library, name); }

}  // namespace palettes::platform
