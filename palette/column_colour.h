#pragma once

#include <cstdint>

namespace palettes {

// Every generator maps a column (0..799) to red, green and blue and keeps no
// state between calls.
using ColumnColour = void (*)(std::int32_t column, std::uint8_t& red,
                              std::uint8_t& green, std::uint8_t& blue);

}  // namespace palettes
