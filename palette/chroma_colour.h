#pragma once

#include <cstdint>

namespace palettes {

// Band 3: the chromaticity of the column's table row, scaled to 255; ten
// columns share a row.
template <typename X>
void ChromaColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                    std::uint8_t& blue);

// The same in the program's arithmetic, Extended.
void ChromaColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

}  // namespace palettes
