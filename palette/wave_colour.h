#pragma once

#include <cstdint>

namespace palettes {

// Band 2: damped cosine (red) and sine (green) waves over a linear blue ramp.
template <typename X>
void WaveColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

// The same in the program's arithmetic, Extended.
void WaveColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

}  // namespace palettes
