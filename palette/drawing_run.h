#pragma once

#include "palette/canvas.h"
#include "palette/palette_band.h"

namespace palettes {

// "Start": the bands in order, each column by column from the left, with a
// repaint after every tenth column (columns 0, 10, 20, ...) and one at the
// end: 321 repaints for four bands 800 columns wide. The caller drives it, a
// repaint at a time, and repaints between steps:
//   while (run.Step()) Repaint();
// so that a window repaints synchronously and a browser page can give the
// browser its turn between steps.
class DrawingRun {
 public:
  DrawingRun(Canvas& canvas, const PaletteBand* bands = kPaletteBands,
             int count = kPaletteBandCount);

  // Draws up to the next repaint and returns true: the caller repaints now.
  // Returns false once the last repaint has been returned. What a generator
  // throws (a missing or broken table) passes through and ends the run where
  // it is: the columns written so far stay, and the next Step returns false.
  bool Step();
  // Whether the run is over: after the last repaint or an error, so that
  // the repaint just returned was the last one.
  bool Over() const { return over_; }

 private:
  Canvas& canvas_;
  const PaletteBand* bands_;
  int count_;
  int band_ = 0;
  int column_ = 0;
  bool over_ = false;
};

}  // namespace palettes
