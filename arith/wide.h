#pragma once

// The one place where the arithmetic depends on the compiler: a 64 x 64-bit
// product in 128 bits, and counting leading zeros. Each has a portable form
// for compilers with neither extension; PALETTE_PORTABLE_WIDE=1 makes the
// portable forms the ones used, so that the tests run them here too.
#include <cstdint>
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <intrin.h>
#endif

#ifndef PALETTE_PORTABLE_WIDE
#define PALETTE_PORTABLE_WIDE 0
#endif

namespace palettes {

// The product from four 32 x 32-bit ones. The middle sum cannot wrap: at most
// (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1.
inline void MultiplyWidePortable(std::uint64_t a, std::uint64_t b, std::uint64_t& high,
                                 std::uint64_t& low) {
  const std::uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
  const std::uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
  const std::uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo;
  const std::uint64_t lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
  const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
  high = hi_hi + (hi_lo >> 32) + (middle >> 32);
  low = (middle << 32) | (lo_lo & 0xffffffffu);
}

// The number of leading zero bits of a non-zero value, bit by bit.
inline int LeadingZerosPortable(std::uint64_t value) {
  int zeros = 0;
  for (std::uint64_t bit = std::uint64_t{1} << 63; !(value & bit); bit >>= 1) ++zeros;
  return zeros;
}

inline void MultiplyWide(std::uint64_t a, std::uint64_t b, std::uint64_t& high,
                         std::uint64_t& low) {
#if PALETTE_PORTABLE_WIDE
  MultiplyWidePortable(a, b, high, low);
#elif defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Product;  // a GCC and Clang extension
  const Product product = static_cast<Product>(a) * b;
  high = static_cast<std::uint64_t>(product >> 64);
  low = static_cast<std::uint64_t>(product);
#elif defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
  low = _umul128(a, b, &high);
#else
  MultiplyWidePortable(a, b, high, low);
#endif
}

// The number of leading zero bits of a non-zero value.
inline int LeadingZeros(std::uint64_t value) {
#if PALETTE_PORTABLE_WIDE
  return LeadingZerosPortable(value);
#elif defined(__GNUC__) || defined(__clang__)
  return __builtin_clzll(value);
#else
  return LeadingZerosPortable(value);
#endif
}

}  // namespace palettes
