#include "table/program_dir.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "table/table_reader.h"

namespace palettes {

namespace {
std::string& Dir() {
  static std::string dir;
  return dir;
}
}  // namespace

const std::string& ProgramDir() { return Dir(); }

void SetProgramDir(std::string dir) { Dir() = std::move(dir); }

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

void EstablishProgramDir() {
  // The kernel resolves every link on the way to the executable.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw IoErrorFromErrno(errno);
    if (static_cast<size_t>(length) < buffer.size()) {
      SetProgramDir(DirectoryOf(std::string(buffer.data(), static_cast<size_t>(length))));
      return;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string TablePath() { return ProgramDir() + kTableFileName; }

}  // namespace palettes
