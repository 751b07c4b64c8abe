#pragma once

// The program's arithmetic. Every colour is defined by 80-bit extended
// precision (64-bit significand, rounding to nearest) evaluated exactly as
// the formulas are written. Two types give it: the hardware's long double
// where that is the x87 format (GCC and Clang on x86), and SoftwareExtended
// everywhere else. The formulas are templates over the type, written once.
//
// Configure sets:
//   PALETTE_HARDWARE_EXTENDED        1 where long double is the 80-bit format
//   PALETTE_HAVE_SOFTWARE_EXTENDED   1 where the software 80-bit type
//                                    (SoftwareExtended) is built: Boost found
//   PALETTE_FORCE_SOFTWARE_EXTENDED  1 where the program computes with it
#include <cmath>
#include <cstdint>
#include <limits>

#include "arith/faults.h"
#include "arith/parts.h"
#include "arith/trig.h"
#if PALETTE_HAVE_SOFTWARE_EXTENDED
#include "arith/software_extended.h"
#endif

namespace palettes {

template <typename X>
struct ExtendedTraits;

#if PALETTE_HARDWARE_EXTENDED
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "long double is not the 80-bit extended format here");

template <>
struct ExtendedTraits<long double> {
  static ExtendedParts Decompose(long double x) {
    ExtendedParts parts;
    parts.negative = std::signbit(x);
    if (std::isnan(x)) {
      parts.kind = ExtendedParts::kNaN;
    } else if (std::isinf(x)) {
      parts.kind = ExtendedParts::kInfinite;
    } else if (x != 0) {
      int exponent;
      const long double fraction = std::frexp(std::fabs(x), &exponent);  // in [1/2, 1)
      parts.kind = ExtendedParts::kFinite;
      parts.significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
      parts.exponent = exponent - 64;
    }
    return parts;
  }
  static long double Compose(const ExtendedParts& parts) {
    long double value = 0;
    switch (parts.kind) {
      case ExtendedParts::kZero:
        break;
      case ExtendedParts::kInfinite:
        value = std::numeric_limits<long double>::infinity();
        break;
      case ExtendedParts::kNaN:
        return std::numeric_limits<long double>::quiet_NaN();
      case ExtendedParts::kFinite:
        value = std::ldexp(static_cast<long double>(parts.significand), parts.exponent);
        break;
    }
    return parts.negative ? -value : value;
  }
  // The hardware's square root and conversions round correctly already.
  static long double Sqrt(long double x) { return std::sqrt(x); }
  static double ToDouble(long double x) {
    const double stored = static_cast<double>(x);
    if (std::isinf(stored) && std::isfinite(x)) throw EOverflow();
    return stored;
  }
  static std::int64_t Truncate(long double x) { return static_cast<std::int64_t>(x); }
};
#endif

#if PALETTE_HAVE_SOFTWARE_EXTENDED
template <>
struct ExtendedTraits<SoftwareExtended> {
  static ExtendedParts Decompose(const SoftwareExtended& x) {
    return SoftwareExtended::Decompose(x);
  }
  static SoftwareExtended Compose(const ExtendedParts& parts) {
    return SoftwareExtended::Compose(parts);
  }
  static SoftwareExtended Sqrt(const SoftwareExtended& x) { return SoftwareExtended::Sqrt(x); }
  static double ToDouble(const SoftwareExtended& x) { return RoundToDouble(Decompose(x)); }
  static std::int64_t Truncate(const SoftwareExtended& x) {
    return TruncateToInteger(Decompose(x));
  }
};
#endif

#if PALETTE_FORCE_SOFTWARE_EXTENDED
using Extended = SoftwareExtended;
#else
using Extended = long double;
#endif

template <typename X>
X Sqrt(const X& x) {
  return ExtendedTraits<X>::Sqrt(x);
}

template <typename X>
X Sin(const X& x) {
  return ExtendedTraits<X>::Compose(SineParts(ExtendedTraits<X>::Decompose(x)));
}

template <typename X>
X Cos(const X& x) {
  return ExtendedTraits<X>::Compose(CosineParts(ExtendedTraits<X>::Decompose(x)));
}

// Rounds an extended intermediate to the double it is stored in. A finite
// value too large for a double is an overflow; underflow passes silently.
template <typename X>
double StoreDouble(const X& x) {
  return ExtendedTraits<X>::ToDouble(x);
}

// Truncation toward zero of a value within +-2^63.
template <typename X>
std::int64_t Truncate(const X& x) {
  return ExtendedTraits<X>::Truncate(x);
}

// Constants as their exact 80-bit values (significand * 2^exponent): the
// decimals usually printed beside them do not all round to these, 1/pi
// among them.
template <typename X>
X ExactConstant(std::uint64_t significand, int exponent) {
  return ExtendedTraits<X>::Compose({ExtendedParts::kFinite, false, significand, exponent});
}

template <typename X>
const X& TwoPi() {
  static const X value = ExactConstant<X>(0xc90fdaa22168c235, -61);
  return value;
}

template <typename X>
const X& OneOverPi() {
  static const X value = ExactConstant<X>(0xa2f9836e4e44152a, -65);
  return value;
}

template <typename X>
const X& OneOver800() {  // 0.00125
  static const X value = ExactConstant<X>(0xa3d70a3d70a3d70a, -73);
  return value;
}

template <typename X>
const X& OneTenth() {
  static const X value = ExactConstant<X>(0xcccccccccccccccd, -67);
  return value;
}

}  // namespace palettes

// Expands to its argument once for each arithmetic type this build has, with
// X standing for the type: for explicit instantiations of the formulas.
#if PALETTE_HARDWARE_EXTENDED
#define PALETTE_WITH_HARDWARE_EXTENDED(...) __VA_ARGS__
#else
#define PALETTE_WITH_HARDWARE_EXTENDED(...)
#endif
#if PALETTE_HAVE_SOFTWARE_EXTENDED
#define PALETTE_WITH_SOFTWARE_EXTENDED(...) __VA_ARGS__
#else
#define PALETTE_WITH_SOFTWARE_EXTENDED(...)
#endif
