#pragma once

// Tells the benchmark driver, through descriptor 3, when the first window has
// been painted whole (the first paint event, then everything else painted in
// the same pass) and, on request, the peak resident memory.
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <fstream>
#include <functional>
#include <string>

inline long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

inline void Report(const std::string& line) {
  const std::string text = line + "\n";
  if (write(3, text.data(), text.size()) < 0) _exit(3);
}

class FirstPaint : public QObject {
 public:
  template <typename F>
  explicit FirstPaint(F&& then) : then_(std::forward<F>(then)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
      done_ = true;
      // Children paint after their parent: report once the pass is over.
      QTimer::singleShot(0, then_);
    }
    return false;
  }

 private:
  std::function<void()> then_;
  bool done_ = false;
};
