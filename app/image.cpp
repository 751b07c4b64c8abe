#include "app/image.h"

#include <QPainter>

namespace palettes {

TImage::TImage(QWidget* parent) : QWidget(parent) {
  // We paint every pixel of the bitmap; nothing to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::SetBitmapSize(int width, int height) {
  bitmap_ = QImage(width, height, QImage::Format_BGR888);
  bitmap_.fill(Qt::white);
  shown_ = QImage(width, height, QImage::Format_RGB32);
  shown_.fill(Qt::white);
  stale_ = QRect();
}

void TImage::WriteColumn(int x, int first_row, int last_row, std::uint8_t red,
                         std::uint8_t green, std::uint8_t blue) {
  for (int y = first_row; y <= last_row; ++y) {
    uchar* pixel = bitmap_.scanLine(y) + 3 * x;
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
  }
  stale_ |= QRect(x, first_row, 1, last_row - first_row + 1);
}

void TImage::BringShownUpToDate() {
  if (stale_.isEmpty()) return;
  for (int y = stale_.top(); y <= stale_.bottom(); ++y) {
    const uchar* source = bitmap_.constScanLine(y) + 3 * stale_.left();
    auto* target = reinterpret_cast<QRgb*>(shown_.scanLine(y)) + stale_.left();
    for (int x = 0; x < stale_.width(); ++x, source += 3)
      target[x] = qRgb(source[2], source[1], source[0]);
  }
  stale_ = QRect();
}

void TImage::paintEvent(QPaintEvent*) {
  ++paint_count_;
  BringShownUpToDate();
  QPainter painter(this);
  painter.drawImage(0, 0, shown_);
}

}  // namespace palettes
