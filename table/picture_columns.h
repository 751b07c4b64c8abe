#pragma once

// The picture's columns and the rows of the table they read. The bands
// (palette/) are drawn across these columns, and the download's check of a
// whole table (download/, which sees the table but not the bands) must know
// which rows they read: so both are stated here, in the room below both.

#include "palette_config.h"

namespace palettes {

// The picture's width (the build's, palette_config.h): every band is drawn
// across this many columns.
inline constexpr int kImageWidth = config::kImageWidth;

// The rows of the table the bands read as they go across the picture. The
// blended band reads the most: column c reads kBlendedBandRows whole rows,
// kNumbersPerTableRow numbers each (wavelength, X, Y, Z), from data row
// c / kColumnsPerTableRow + 1 on (data rows counted from 0 after the header);
// the flat band reads the first of them.
inline constexpr int kColumnsPerTableRow = 10;
inline constexpr int kBlendedBandRows = 2;
inline constexpr int kNumbersPerTableRow = 4;

}  // namespace palettes
