// A complete drawing run against its floors, measured alternately in this
// process and compared by medians:
//   run-vs-floor        321 synchronous full repaints of an 800 x 200 image
//                       already in the toolkit's native format
//   run-vs-io-floor     those repaints plus the 1,600 open-read-close cycles
//                       of the table file that the table bands must do
//   software-vs-native  the same run computed in the software 80-bit type
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPainter>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/application.h"
#include "app/palette_form.h"
#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"
#include "palette_config.h"
#include "table/program_dir.h"
#include "table/table_path.h"

namespace {

class NativeImage : public QWidget {
 public:
  NativeImage() : image_(800, 200, QImage::Format_RGB32) {
    image_.fill(Qt::white);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(800, 200);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, image_);
  }

 private:
  QImage image_;
};

#if PALETTE_HAVE_SOFTWARE_EXTENDED
const palettes::PaletteBand kSoftwareBands[] = {
    {0, 40, palettes::KnotColourIn<palettes::SoftwareExtended>},
    {50, 90, palettes::WaveColourIn<palettes::SoftwareExtended>},
    {100, 140, palettes::ChromaColourIn<palettes::SoftwareExtended>},
    {150, 190, palettes::BlendedChromaColourIn<palettes::SoftwareExtended>},
};
#endif

// What the system alone charges the table bands: 800 columns of each open
// the file, read it (it fits one read) and close it.
void TableCycles(const std::string& path) {
  char buffer[4096];
  for (int column = 0; column < 1600; ++column) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, buffer, sizeof buffer) <= 0) std::exit(1);
    close(fd);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double Milliseconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("PALETTE_TABLE_HOST", "", 1);
  palettes::TApplication app(argc, argv);
  char dir[] = "/tmp/palettes-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string table = std::string(dir) + "/" + palettes::kTableFileName;
  std::filesystem::copy_file(palettes::config::kBundledTable, table);

  palettes::TPaletteForm form;
  palettes::SetProgramDir(std::string(dir) + "/");
  form.show();
  NativeImage floor;
  floor.show();
  if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitForWindowExposed(&floor)) return 1;

  std::vector<double> runs, floors, cycles, image_repaints, software_runs;
  for (int i = 0; i < 21; ++i) {
    runs.push_back(Milliseconds([&] { form.ContructOfPalettes(); }));
    floors.push_back(Milliseconds([&] {
      for (int k = 0; k < 321; ++k) floor.repaint();
    }));
    cycles.push_back(Milliseconds([&] { TableCycles(table); }));
    image_repaints.push_back(Milliseconds([&] {
      for (int k = 0; k < 321; ++k) form.Image1->repaint();
    }));
#if PALETTE_HAVE_SOFTWARE_EXTENDED
    software_runs.push_back(Milliseconds([&] { form.DrawBands(kSoftwareBands, 4); }));
#endif
  }
  std::filesystem::remove_all(dir);
  const double run = Median(runs), base = Median(floors), io = Median(cycles);
  std::printf("drawing run (median of %zu)           %8.2f ms\n", runs.size(), run);
  std::printf("321 native repaints (median)           %8.2f ms\n", base);
  std::printf("1,600 open-read-close of the table     %8.2f ms\n", io);
  std::printf("321 repaints of the image (median)     %8.2f ms\n", Median(image_repaints));
  if (!software_runs.empty())
    std::printf("drawing run, software 80-bit type      %8.2f ms\n", Median(software_runs));
  std::printf("run-vs-floor: %.2f\n", run / base);
  std::printf("run-vs-io-floor: %.2f\n", run / (base + io));
  if (!software_runs.empty())
    std::printf("software-vs-native: %.2f\n", Median(software_runs) / run);
  return 0;
}
