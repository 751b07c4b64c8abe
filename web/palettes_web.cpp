// The browser page's module: the window's model without the window. The page
// calls these functions, copies the picture into its canvas at every repaint
// and gives the browser its turn between steps.
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "download/table_replacement.h"
#include "palette/drawing_run.h"
#include "palette/error_box_text.h"
#include "palette/palette_band.h"
#include "palette/picture.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "table/table_reader.h"

namespace palettes {
namespace {

constexpr const char* kProgramDir = "/palettes/";

Picture& Image() {
  static Picture picture(kImageWidth, kImageHeight);
  return picture;
}

std::unique_ptr<DrawingRun>& Run() {
  static std::unique_ptr<DrawingRun> run;
  return run;
}

std::string& Error() {
  static std::string error;
  return error;
}

std::vector<std::uint8_t>& Buffer() {
  static std::vector<std::uint8_t> buffer;
  return buffer;
}

// The floor of a run: the canvas as wide as the picture, written to nowhere,
// and bands that only read the table as the table bands do.
class NoCanvas : public Canvas {
 public:
  int Width() const override { return kImageWidth; }
  void WriteColumn(int, int, int, std::uint8_t, std::uint8_t, std::uint8_t) override {}
};

void NoColour(std::int32_t, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  red = green = blue = 0;
}

void ReadsOneRow(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  TableFile table = OpenTableAt(column);
  ReadSensitivityRow(table);
  CloseTable(table);
  NoColour(column, red, green, blue);
}

void ReadsTwoRows(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  TableFile table = OpenTableAt(column);
  ReadSensitivityRow(table);
  ReadSensitivityRow(table);
  CloseTable(table);
  NoColour(column, red, green, blue);
}

const PaletteBand kFloorBands[] = {
    {0, 40, NoColour}, {50, 90, NoColour}, {100, 140, ReadsOneRow}, {150, 190, ReadsTwoRows}};

void Begin(Canvas& canvas, const PaletteBand* bands, int count) {
  Error().clear();
  Run() = std::make_unique<DrawingRun>(canvas, bands, count);
}

}  // namespace
}  // namespace palettes

using namespace palettes;

extern "C" {

int palettes_init(void) {
  // Emscripten's file system starts with a umask of 0777, under which a file
  // the download creates (mkstemp, then the mode a umask allows) could not
  // even be read back: the usual one of a login instead.
  umask(022);
  mkdir(kProgramDir, 0755);
  SetProgramDir(kProgramDir);
  Image().Clear();
  return 0;
}

int palettes_width(void) { return kImageWidth; }
int palettes_height(void) { return kImageHeight; }
std::uint8_t* palettes_pixels(void) { return Image().Data(); }

// Null when the memory cannot grow that far.
std::uint8_t* palettes_buffer(int size) {
  try {
    Buffer().assign(size > 0 ? static_cast<std::size_t>(size) : 0, 0);
  } catch (const std::exception&) {
    Buffer().clear();
    return nullptr;
  }
  return Buffer().data();
}

// All or nothing, as the desktop's download: the table is replaced only by
// a whole one.
int palettes_install_table(int size) {
  if (size < 0 || static_cast<std::size_t>(size) > Buffer().size()) return 0;
  TableReplacement replacement(ProgramDir());
  const bool installed = replacement.ok() &&
                         replacement.Write(reinterpret_cast<const char*>(Buffer().data()),
                                           static_cast<std::size_t>(size)) &&
                         replacement.Install();
  return installed ? 1 : 0;
}

int palettes_has_table(void) {
  struct stat status;
  return stat(TablePath().c_str(), &status) == 0 ? 1 : 0;
}

int palettes_start(void) {
  Begin(Image(), kPaletteBands, kPaletteBandCount);
  return 0;
}

int palettes_start_floor(void) {
  static NoCanvas canvas;
  Begin(canvas, kFloorBands, 4);
  return 0;
}

int palettes_step(void) {
  if (!Run()) return 0;
  try {
    if (!Run()->Step()) return 0;
    return Run()->Over() ? 0 : 1;
  } catch (const std::exception& error) {
    Error() = ErrorBoxText(error.what());
  } catch (...) {
    Error() = ErrorBoxText("Unknown error");
  }
  return -1;
}

const char* palettes_error(void) { return Error().c_str(); }

}  // extern "C"
