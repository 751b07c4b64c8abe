#pragma once

// The one place where the arithmetic depends on the compiler: a 64 x 64-bit
// product in 128 bits, and counting leading zeros.
#include <cstdint>
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <intrin.h>
#endif

namespace palettes {

inline void MultiplyWide(std::uint64_t a, std::uint64_t b, std::uint64_t& high, std::uint64_t& low) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Product;  // a GCC and Clang extension
  const Product product = static_cast<Product>(a) * b;
  high = static_cast<std::uint64_t>(product >> 64);
  low = static_cast<std::uint64_t>(product);
#elif defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
  low = _umul128(a, b, &high);
#else
  const std::uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
  const std::uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
  const std::uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo;
  const std::uint64_t lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
  const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
  high = hi_hi + (hi_lo >> 32) + (middle >> 32);
  low = (middle << 32) | (lo_lo & 0xffffffffu);
#endif
}

// The number of leading zero bits of a non-zero value.
inline int LeadingZeros(std::uint64_t value) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_clzll(value);
#else
  int zeros = 0;
  for (std::uint64_t bit = std::uint64_t{1} << 63; !(value & bit); bit >>= 1) ++zeros;
  return zeros;
#endif
}

}  // namespace palettes
