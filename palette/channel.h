#pragma once

#include <cstdint>

namespace palettes {

// Turns a computed channel into its byte: truncation toward zero to a signed
// 32-bit integer, then clamped to 0..255. A value outside the 32-bit range
// (or not a number) is an invalid operation.
std::uint8_t Channel(long double value);

}  // namespace palettes
