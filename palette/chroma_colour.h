#pragma once

#include <cstdint>

namespace palettes {

// Band 3: the chromaticity of the column's table row, scaled to 255; ten
// columns share a row.
void ChromaColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                  std::uint8_t& blue);

}  // namespace palettes
