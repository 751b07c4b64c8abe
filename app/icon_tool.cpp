// Draws the program's icon at build time: the four bands as "Start" paints
// them, with the real generators and the bundled table, squeezed into a
// square. The gaps between the bands stay transparent.
//   palettes_icon TABLE_DIR OUTPUT.png SIZE
#include <QImage>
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

  // The picture's full width; its height ends with the last band.
  const int width = 800;
  const int height = palettes::kPaletteBands[palettes::kPaletteBandCount - 1].last_row + 1;
  QImage picture(width, height, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  try {
    for (int band = 0; band < palettes::kPaletteBandCount; ++band) {
      const palettes::PaletteBand& palette = palettes::kPaletteBands[band];
      for (int column = 0; column < width; ++column) {
        std::uint8_t red, green, blue;
        palette.generator(column, red, green, blue);
        for (int row = palette.first_row; row <= palette.last_row; ++row)
          picture.setPixel(column, row, qRgb(red, green, blue));
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }

  const QImage icon =
      picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
