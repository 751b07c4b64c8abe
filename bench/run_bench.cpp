// A complete drawing run divided by its floor: 321 synchronous full repaints
// of an 800 x 200 image already in the toolkit's native format. Both are
// measured alternately in this process; the medians are compared.
#include <stdlib.h>

#include <QPainter>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/application.h"
#include "app/palette_form.h"
#include "table/program_dir.h"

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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double Milliseconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("PALETTE_TABLE_HOST", "", 1);
  palettes::TApplication app(argc, argv);
  char dir[] = "/tmp/palettes-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::filesystem::copy_file(BENCH_TABLE, std::string(dir) + "/" + palettes::kTableFileName);

  palettes::TPaletteForm form;
  palettes::SetProgramDir(std::string(dir) + "/");
  form.show();
  NativeImage floor;
  floor.show();
  if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitForWindowExposed(&floor)) return 1;

  std::vector<double> runs, floors, image_repaints;
  for (int i = 0; i < 21; ++i) {
    runs.push_back(Milliseconds([&] { form.ContructOfPalettes(); }));
    floors.push_back(Milliseconds([&] {
      for (int k = 0; k < 321; ++k) floor.repaint();
    }));
    image_repaints.push_back(Milliseconds([&] {
      for (int k = 0; k < 321; ++k) form.Image1->repaint();
    }));
  }
  std::filesystem::remove_all(dir);
  const double run = Median(runs), base = Median(floors);
  std::printf("drawing run (median of %zu)       %8.2f ms\n", runs.size(), run);
  std::printf("321 native repaints (median)       %8.2f ms\n", base);
  std::printf("321 repaints of the image (median) %8.2f ms\n", Median(image_repaints));
  std::printf("run-vs-floor: %.2f\n", run / base);
  return 0;
}
