// Draws the program's icon at build time: the four bands as "Start" paints
// them, with the real generators and the bundled table, squeezed into a
// square. The gaps between the bands stay transparent.
//   palettes_icon TABLE_DIR OUTPUT.png SIZE
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/palette_band.h"
#include "table/program_dir.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TABLE_DIR OUTPUT.png SIZE\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[3]);
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "%s: size %s is not between 16 and 1024\n", argv[0], argv[3]);
    return 2;
  }
  palettes::SetProgramDir(std::string(argv[1]) + "/");

  // The picture's full width; its height ends with the last band. Each icon
  // pixel takes the colour of the picture's pixel under its centre, so the
  // icon holds the generators' exact colours, the same on every platform (a
  // smooth scaling would differ in the last bit between SIMD code paths).
  const int width = 800;
  const int height = palettes::kPaletteBands[palettes::kPaletteBandCount - 1].last_row + 1;
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  try {
    for (int band = 0; band < palettes::kPaletteBandCount; ++band) {
      const palettes::PaletteBand& palette = palettes::kPaletteBands[band];
      for (int x = 0; x < size; ++x) {
        const int column = (2 * x + 1) * width / (2 * size);
        std::uint8_t red, green, blue;
        palette.generator(column, red, green, blue);
        for (int y = 0; y < size; ++y) {
          const int row = (2 * y + 1) * height / (2 * size);
          if (row >= palette.first_row && row <= palette.last_row)
            icon.setPixel(x, y, qRgb(red, green, blue));
        }
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }

  if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
