#include "palette/drawing_run.h"

#include <cstdint>

namespace palettes {

DrawingRun::DrawingRun(Canvas& canvas, const PaletteBand* bands, int count)
    : canvas_(canvas), bands_(bands), count_(count) {}

bool DrawingRun::Step() {
  if (over_) return false;
  // Stays so when a generator throws: an error ends the run.
  over_ = true;
  for (; band_ < count_; ++band_, column_ = 0) {
    const PaletteBand& palette = bands_[band_];
    const int width = canvas_.Width();
    while (column_ < width) {
      const int column = column_++;
      std::uint8_t red, green, blue;
      palette.generator(column, red, green, blue);
      canvas_.WriteColumn(column, palette.first_row, palette.last_row, red, green, blue);
      if (column % 10 == 0) {
        over_ = false;
        return true;
      }
    }
  }
  // The last repaint, which shows the columns after the last tenth.
  return true;
}

}  // namespace palettes
