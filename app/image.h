#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>

namespace palettes {

// Shows a 24-bit bitmap (bytes blue, green, red) unscaled from its top-left
// corner. The bitmap is the model; painting draws a native-format copy that
// every write keeps in step, so a repaint costs a blit, not a conversion of
// the whole bitmap.
class TImage : public QWidget {
 public:
  explicit TImage(QWidget* parent = nullptr);

  // Replaces the bitmap with a white one of this size.
  void SetBitmapSize(int width, int height);
  const QImage& Bitmap() const { return bitmap_; }

  // Writes the bytes blue, green, red at pixel x of rows first_row..last_row.
  void WriteColumn(int x, int first_row, int last_row, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue);

  // Paint events handled so far.
  int PaintCount() const { return paint_count_; }

  // What the picture holds, for screen readers: its accessible description
  // says it, and each change is announced. A run changes it twice, as it
  // begins and as it ends, not once per repaint.
  enum class State { kEmpty, kDrawing, kDrawn, kStopped };
  void SetState(State state);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage bitmap_;  // QImage::Format_BGR888: exactly the 24-bit layout
  QImage shown_;   // QImage::Format_RGB32, what paintEvent draws
  int paint_count_ = 0;
  State state_ = State::kEmpty;
};

}  // namespace palettes
