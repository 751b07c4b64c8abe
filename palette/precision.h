#pragma once

#include <limits>

namespace palettes {

// All generator arithmetic is 80-bit extended; with GCC on x86-64 that is
// long double. Anything else would silently give different colours.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format");
static_assert(std::numeric_limits<double>::digits == 53,
              "double must be IEEE binary64");

using Extended = long double;

// Nearest extended values to the numbers named. Hex literals because the
// decimal that is usually printed beside 1/pi rounds to a different value.
constexpr Extended TwoPi = 0xc90fdaa22168c235p-61L;      // 2*pi
constexpr Extended OneOverPi = 0xa2f9836e4e44152ap-65L;  // 1/pi
constexpr Extended OneOver800 = 0xa3d70a3d70a3d70ap-73L; // 0.00125

}  // namespace palettes
