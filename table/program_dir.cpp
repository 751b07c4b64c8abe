#include "table/program_dir.h"

#include "table/platform.h"

namespace palettes {

namespace {
std::string& Dir() {
  static std::string dir;
  return dir;
}
}  // namespace

const std::string& ProgramDir() { return Dir(); }

void SetProgramDir(std::string dir) { Dir() = std::move(dir); }

std::string AsDirectory(const std::string& path) {
  if (!path.empty() && platform::IsPathSeparator(path.back())) return path;
  return path + '/';
}

void EstablishProgramDir(const std::string& directory) { SetProgramDir(AsDirectory(directory)); }

std::string TablePath() { return ProgramDir() + kTableFileName; }

}  // namespace palettes
