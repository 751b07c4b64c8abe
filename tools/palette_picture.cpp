// The reference picture: "Start" as the program runs it, without a window.
//   palette_picture TABLE_DIR OUT.ppm
// Runs the drawing run on a white picture of the window's image's size with
// the table read from TABLE_DIR and writes the picture as a binary PPM (P6,
// RGB), also when an error ended the run; then prints the error box's text to
// standard error and exits 1. The browser page's picture is compared with this one.
#include <cstdio>
#include <exception>
#include <string>

#include "palette/drawing_run.h"
#include "palette/error_box_text.h"
#include "palette/palette_band.h"
#include "palette/picture.h"
#include "table/program_dir.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLE_DIR OUT.ppm\n", argv[0]);
    return 2;
  }
  palettes::SetProgramDir(palettes::AsDirectory(argv[1]));
  palettes::Picture picture(palettes::kImageWidth, palettes::kImageHeight);
  palettes::DrawingRun run(picture);
  std::string error;
  try {
    while (run.Step()) {}
  } catch (const std::exception& e) {
    error = palettes::ErrorBoxText(e.what());
  } catch (...) {
    error = palettes::ErrorBoxText("Unknown error");
  }

  std::FILE* out = std::fopen(argv[2], "wb");
  bool written =
      out && std::fprintf(out, "P6\n%d %d\n255\n", picture.Width(), picture.Height()) > 0;
  for (int y = 0; written && y < picture.Height(); ++y)
    for (int x = 0; written && x < picture.Width(); ++x)
      written = std::fwrite(picture.At(x, y), 1, 3, out) == 3;
  if (out && std::fclose(out) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
