#pragma once

#include <cstdint>

namespace palettes {

// Band 1: linear ramps between six key colours, with a hard edge at column 150.
template <typename X>
void KnotColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

// The same in the program's arithmetic, Extended.
void KnotColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

}  // namespace palettes
