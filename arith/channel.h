#pragma once

#include <cstdint>

#include "arith/extended.h"

namespace palettes {

// Turns a computed channel into its byte: truncation toward zero to a signed
// 32-bit integer, then clamped to 0..255. A value outside the 32-bit range
// (or not a number) is an invalid operation.
template <typename X>
std::uint8_t Channel(const X& value) {
  // Both bounds are exact; NaN fails both tests.
  if (!(value > X(-2147483649.0) && value < X(2147483648.0))) throw EInvalidOp();
  const std::int64_t truncated = Truncate(value);
  // Clamped rather than wrapped: keeping only the low byte would turn a
  // full-intensity 256 into black.
  if (truncated < 0) return 0;
  if (truncated > 255) return 255;
  return static_cast<std::uint8_t>(truncated);
}

}  // namespace palettes
