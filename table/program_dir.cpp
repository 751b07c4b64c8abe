#include "table/program_dir.h"

#include "table/file_reading.h"
#include "table/table_path.h"

namespace palettes {

namespace {
struct Paths {
  std::string dir;
  // Kept with the directory: every table column opens the file, and forming
  // the name each time cost a heap allocation per column.
  std::string table = kTableFileName;
};
Paths& Current() {
  static Paths paths;
  return paths;
}
}  // namespace

const std::string& ProgramDir() { return Current().dir; }

void SetProgramDir(std::string dir) {
  Current().table = dir + kTableFileName;
  Current().dir = std::move(dir);
}

std::string AsDirectory(const std::string& path) {
  if (!path.empty() && file_reading::IsPathSeparator(path.back())) return path;
  return path + '/';
}

void EstablishProgramDir(const std::string& directory) { SetProgramDir(AsDirectory(directory)); }

const std::string& TablePath() { return Current().table; }

}  // namespace palettes
