// Draws the program's icon at build time: the four bands as "Start" paints
// them, with the real generators and the bundled table, squeezed into a
// square. The gaps between the bands stay transparent.
//   palette_icon TABLE_DIR OUTPUT.png SIZE       one PNG
//   palette_icon TABLE_DIR OUTPUT.ico SIZE...    a Windows icon holding every size
#include <QBuffer>
#include <QByteArray>
#include <QSaveFile>
#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "palette/drawing_run.h"
#include "palette/palette_band.h"
#include "palette/picture.h"
#include "table/program_dir.h"

namespace {

const int kHeight = palettes::kPaletteBands[palettes::kPaletteBandCount - 1].last_row + 1;

// The picture as "Start" draws it, by the same drawing run; its height ends
// with the last band. Throws what a generator throws (a missing or broken
// table).
palettes::Picture DrawPicture() {
  palettes::Picture picture(palettes::kImageWidth, kHeight);
  palettes::DrawingRun run(picture);
  while (run.Step()) {}
  return picture;
}

QImage DrawIcon(const palettes::Picture& picture, int size) {
  // Each icon pixel takes the colour of the picture's pixel under its centre,
  // so the icon holds the generators' exact colours, the same on every
  // platform (a smooth scaling would differ in the last bit between SIMD code
  // paths).
  const int width = palettes::kImageWidth;
  const int height = kHeight;
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  for (int band = 0; band < palettes::kPaletteBandCount; ++band) {
    const palettes::PaletteBand& palette = palettes::kPaletteBands[band];
    for (int x = 0; x < size; ++x) {
      const int column = (2 * x + 1) * width / (2 * size);
      for (int y = 0; y < size; ++y) {
        const int row = (2 * y + 1) * height / (2 * size);
        if (row >= palette.first_row && row <= palette.last_row) {
          const std::uint8_t* pixel = picture.At(column, row);
          icon.setPixel(x, y, qRgb(pixel[0], pixel[1], pixel[2]));
        }
      }
    }
  }
  return icon;
}

void PutLittleEndian(QByteArray& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return QByteArray();
  return bytes;
}

// One image of an icon file as a Windows bitmap: a BITMAPINFOHEADER of twice
// the height, the 32-bit pixels (blue, green, red, alpha) bottom row first,
// then the 1-bit transparency mask, rows padded to 32 bits, that readers
// without alpha use.
QByteArray IconBitmap(const QImage& image) {
  const int size = image.width();
  const int mask_stride = (size + 31) / 32 * 4;
  QByteArray out;
  PutLittleEndian(out, 40, 4);        // biSize
  PutLittleEndian(out, size, 4);      // biWidth
  PutLittleEndian(out, 2 * size, 4);  // biHeight: pixels and mask
  PutLittleEndian(out, 1, 2);         // biPlanes
  PutLittleEndian(out, 32, 2);        // biBitCount
  PutLittleEndian(out, 0, 4);         // biCompression: BI_RGB
  PutLittleEndian(out, size * size * 4 + mask_stride * size, 4);
  for (int i = 0; i < 4; ++i) PutLittleEndian(out, 0, 4);  // resolution, palette
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const QRgb pixel = image.pixel(x, y);
      out.append(static_cast<char>(qBlue(pixel)));
      out.append(static_cast<char>(qGreen(pixel)));
      out.append(static_cast<char>(qRed(pixel)));
      out.append(static_cast<char>(qAlpha(pixel)));
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    QByteArray row(mask_stride, '\0');
    for (int x = 0; x < size; ++x)
      if (qAlpha(image.pixel(x, y)) == 0)
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    out += row;
  }
  return out;
}

// An icon file: the directory, then each image. The 256-pixel image is a
// PNG, as Windows keeps its large icons; the smaller ones are bitmaps, which
// every reader of icon files understands.
QByteArray IconFile(const std::vector<QImage>& images) {
  std::vector<QByteArray> data;
  for (const QImage& image : images)
    data.push_back(image.width() >= 256 ? Png(image) : IconBitmap(image));
  QByteArray out;
  PutLittleEndian(out, 0, 2);  // reserved
  PutLittleEndian(out, 1, 2);  // type: icon
  PutLittleEndian(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].width();
    PutLittleEndian(out, size >= 256 ? 0 : size, 1);  // width, 0 meaning 256
    PutLittleEndian(out, size >= 256 ? 0 : size, 1);  // height
    PutLittleEndian(out, 0, 1);                       // no palette
    PutLittleEndian(out, 0, 1);                       // reserved
    PutLittleEndian(out, 1, 2);                       // planes
    PutLittleEndian(out, 32, 2);                      // bits per pixel
    PutLittleEndian(out, static_cast<std::uint32_t>(data[i].size()), 4);
    PutLittleEndian(out, offset, 4);
    offset += static_cast<std::uint32_t>(data[i].size());
  }
  for (const QByteArray& bytes : data) out += bytes;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string output = argc > 2 ? argv[2] : "";
  const bool ico = output.size() > 4 && output.compare(output.size() - 4, 4, ".ico") == 0;
  if (argc < 4 || (!ico && argc != 4)) {
    std::fprintf(stderr,
                 "usage: %s TABLE_DIR OUTPUT.png SIZE\n       %s TABLE_DIR OUTPUT.ico SIZE...\n",
                 argv[0], argv[0]);
    return 2;
  }
  // An icon file stores sizes up to 256 pixels.
  const int largest = ico ? 256 : 1024;
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > largest) {
      std::fprintf(stderr, "%s: size %s is not between 16 and %d\n", argv[0], argv[i], largest);
      return 2;
    }
    sizes.push_back(size);
  }
  palettes::SetProgramDir(std::string(argv[1]) + "/");

  std::vector<QImage> images;
  try {
    const palettes::Picture picture = DrawPicture();
    for (int size : sizes) images.push_back(DrawIcon(picture, size));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }

  const QByteArray bytes = ico ? IconFile(images) : Png(images.front());
  // Written whole or not at all, so that a failed run leaves no icon a
  // build would take as made.
  QSaveFile file(QString::fromLocal8Bit(output.c_str()));
  if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes) != bytes.size() || !file.commit()) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
    return 1;
  }
  return 0;
}
