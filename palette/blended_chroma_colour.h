#pragma once

#include <cstdint>

namespace palettes {

// Band 4: the chromaticities of the column's row and the next one, scaled to
// 256 and blended linearly across the ten columns of the row.
template <typename X>
void BlendedChromaColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                           std::uint8_t& blue);

// The same in the program's arithmetic, Extended.
void BlendedChromaColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                         std::uint8_t& blue);

}  // namespace palettes
