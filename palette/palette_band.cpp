/*
 * Pairs each generator with its pixel rows, in the order DrawingRun draws them by default.
 */
#include "palette/palette_band.h"

#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"

namespace palettes {

const PaletteBand kPaletteBands[] = {
    {0, 40, KnotColour},
    {50, 90, WaveColour},
    {100, 140, ChromaColour},
    {150, 190, BlendedChromaColour},
};
// Counted here because the header declares the array without its size.
const int kPaletteBandCount = sizeof kPaletteBands / sizeof kPaletteBands[0];

}  // namespace palettes
