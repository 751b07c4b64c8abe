#pragma once

#include <cstdint>

namespace palettes {

// An 80-bit extended value taken apart: sign, the 64-bit significand with its
// top bit set, and the power of two it is scaled by. Every arithmetic type
// the program computes in converts to and from this form exactly, so what is
// built on it (sine, cosine, rounding to a double) gives the same bits
// whatever the type.
struct ExtendedParts {
  enum Kind { kZero, kFinite, kInfinite, kNaN };
  Kind kind = kZero;
  bool negative = false;
  std::uint64_t significand = 0;  // for kFinite: 2^63 <= significand < 2^64
  int exponent = 0;               // value = significand * 2^exponent
};

// The nearest double (ties to even), subnormals included. A finite value
// beyond the double range raises EOverflow; underflow passes silently.
double RoundToDouble(const ExtendedParts& value);

// The value truncated toward zero; it must lie within +-2^63.
std::int64_t TruncateToInteger(const ExtendedParts& value);

}  // namespace palettes
