#pragma once

#include <cstdint>

#include "arith/extended.h"

namespace palettes {

// Every generator maps a column (0..799) to red, green and blue and keeps no
// state between calls.
using ColumnColour = void (*)(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                              std::uint8_t& blue);

}  // namespace palettes

// Each generator is a template over the arithmetic type, written once, and
// instantiated for every type the build has (see arith/extended.h).
#define PALETTE_GENERATOR_INSTANCES(generator)                                                    \
  PALETTE_WITH_HARDWARE_EXTENDED(template void generator<long double>(                            \
                                     std::int32_t, std::uint8_t&, std::uint8_t&, std::uint8_t&);) \
  PALETTE_WITH_SOFTWARE_EXTENDED(template void generator<SoftwareExtended>(                       \
                                     std::int32_t, std::uint8_t&, std::uint8_t&, std::uint8_t&);)
