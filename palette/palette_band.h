#pragma once

#include "palette/column_colour.h"

namespace palettes {

// One horizontal band of the picture: its pixel rows (both inclusive) and
// the generator that colours its columns.
struct PaletteBand {
  int first_row;
  int last_row;
  ColumnColour generator;
};

// The bands in drawing order, separated by white gaps nine rows high.
extern const PaletteBand kPaletteBands[];
extern const int kPaletteBandCount;

}  // namespace palettes
