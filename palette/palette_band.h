#pragma once

#include "palette/column_colour.h"
#include "palette_config.h"
#include "table/picture_columns.h"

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

// The picture the bands are drawn into: kImageWidth columns, with the rows of
// the table they read (table/picture_columns.h, where the download's check of
// a table sees them too), by kImageHeight rows, the gap below the last band
// included (the build's, palette_config.h).
inline constexpr int kImageHeight = config::kImageHeight;

}  // namespace palettes
