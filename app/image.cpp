#include "app/image.h"

#include <QPainter>

namespace palettes {

namespace {

QString Description(TImage::State state) {
  switch (state) {
    case TImage::State::kEmpty:
      return QStringLiteral("Four palette bands, not drawn yet: Start draws them");
    case TImage::State::kDrawing:
      return QStringLiteral("Four palette bands, being drawn");
    case TImage::State::kDrawn:
      return QStringLiteral(
          "Four palette bands, drawn: a ramp through six colours, a damped wave, and the "
          "eye's colour sensitivity in steps and blended");
    case TImage::State::kStopped:
      return QStringLiteral("Four palette bands, stopped by an error: the bands drawn so far stay");
  }
  return QString();
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
  // We paint every pixel of the bitmap; nothing to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(QStringLiteral("Palette bands"));
  setAccessibleDescription(Description(state_));
}

void TImage::SetState(State state) {
  if (state == state_) return;
  state_ = state;
  setAccessibleDescription(Description(state));
}

void TImage::SetBitmapSize(int width, int height) {
  bitmap_ = QImage(width, height, QImage::Format_BGR888);
  bitmap_.fill(Qt::white);
  // Made at the first write: until then the bitmap is white and painting
  // needs no image at all, which keeps start-up lean.
  shown_ = QImage();
  SetState(State::kEmpty);
}

void TImage::WriteColumn(int x, int first_row, int last_row, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) {
  if (shown_.isNull()) shown_ = bitmap_.convertToFormat(QImage::Format_RGB32);
  // Row addresses once per column: scanLine() checks for sharing on every
  // call, which cost more than the writes themselves.
  const qsizetype bitmap_stride = bitmap_.bytesPerLine();
  const qsizetype shown_stride = shown_.bytesPerLine();
  uchar* pixel = bitmap_.scanLine(first_row) + 3 * x;
  uchar* shown = shown_.scanLine(first_row) + 4 * x;
  const QRgb native = qRgb(red, green, blue);
  for (int y = first_row; y <= last_row; ++y) {
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
    *reinterpret_cast<QRgb*>(shown) = native;
    pixel += bitmap_stride;
    shown += shown_stride;
  }
}

void TImage::paintEvent(QPaintEvent*) {
  ++paint_count_;
  QPainter painter(this);
  if (shown_.isNull())
    painter.fillRect(bitmap_.rect(), Qt::white);
  else
    painter.drawImage(0, 0, shown_);
}

}  // namespace palettes
