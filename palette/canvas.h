#pragma once

#include <cstdint>

namespace palettes {

// What a drawing run paints into: a white picture as wide as the bands are
// long, written a column of one band at a time.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual int Width() const = 0;
  // Pixel x of rows first_row..last_row (both inclusive) becomes this colour.
  virtual void WriteColumn(int x, int first_row, int last_row, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue) = 0;
};

}  // namespace palettes
