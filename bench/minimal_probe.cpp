// The smallest Qt Widgets program with a window: one button.
#include <QApplication>
#include <QPushButton>
#include <cstdlib>
#include <functional>

#include "first_paint.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const bool memory = std::getenv("PROBE_MEMORY") != nullptr;
  FirstPaint probe([&] {
    Report("painted");
    if (memory) Report("peak " + std::to_string(PeakResidentKiB()));
    // Ends the process from inside the event loop, skipping destructors and Qt's teardown.
    _exit(0);
  });
  // Filtering on the application catches the button's paint too; install it before the event loop
  // runs.
  application.installEventFilter(&probe);
  QPushButton button(QStringLiteral("Start"));
  button.show();
  return application.exec();
}
