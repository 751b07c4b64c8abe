// The program's own start-up (the same application, form and handlers as
// main.cpp), reporting its first paint. With PROBE_MEMORY set it then draws
// the complete picture and reports its peak resident memory.
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "app/application.h"
#include "app/palette_form.h"
#include "first_paint.h"

int main(int argc, char** argv) {
  palettes::TApplication application(argc, argv);
  const bool memory = std::getenv("PROBE_MEMORY") != nullptr;
  palettes::TPaletteForm* shown = nullptr;
  FirstPaint probe([&] {
    Report("painted");
    if (!memory) _exit(0);
    QTimer::singleShot(0, [&] {
      shown->ContructOfPalettes();
      Report("peak " + std::to_string(PeakResidentKiB()));
      _exit(0);
    });
  });
  application.installEventFilter(&probe);
  palettes::TPaletteForm form;
  shown = &form;
  form.show();
  return application.exec();
}
