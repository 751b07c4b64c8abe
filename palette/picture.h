#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette/canvas.h"

namespace palettes {

// The picture as plain memory, for the drawing runs without a window: the
// icon tool, the reference picture, the browser page and the tests. RGBA,
// four bytes a pixel, rows top to bottom, opaque white at first.
class Picture : public Canvas {
 public:
  Picture(int width, int height)
      : width_(width), height_(height),
        pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0xFF) {}

  int Width() const override { return width_; }
  int Height() const { return height_; }
  void WriteColumn(int x, int first_row, int last_row, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue) override {
    for (int y = first_row; y <= last_row; ++y) {
      std::uint8_t* pixel = At(x, y);
      pixel[0] = red;
      pixel[1] = green;
      pixel[2] = blue;
    }
  }

  // Red, green, blue and alpha of pixel (x, y).
  const std::uint8_t* At(int x, int y) const {
    return &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                     static_cast<std::size_t>(x)) *
                    4];
  }
  std::uint8_t* At(int x, int y) {
    return &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                     static_cast<std::size_t>(x)) *
                    4];
  }
  const std::vector<std::uint8_t>& Pixels() const { return pixels_; }
  std::uint8_t* Data() { return pixels_.data(); }
  // Back to opaque white.
  void Clear() { pixels_.assign(pixels_.size(), 0xFF); }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace palettes
