#include "arith/software_extended.h"

#include <limits>

namespace palettes {

namespace {

using Number = SoftwareExtended::Number;
using Backend = Number::backend_type;

// The significand as one 64-bit integer, whatever the width of Boost's limbs.
std::uint64_t SignificandOf(const Backend& value) {
  return boost::multiprecision::number<Backend::rep_type>(value.bits()).convert_to<std::uint64_t>();
}

// Boost 1.74 rounds a difference wrongly when the smaller operand's leading
// bit lies exactly 65 places below the larger one's: it takes off half a unit
// in the last place and rounds that tie to even. The smaller operand then
// lies between a quarter and a half unit in the last place, so the correctly
// rounded difference is the larger operand itself, or the number just below
// it when that is a power of two and the smaller is not one.
bool SixtyFivePlacesApart(const Number& larger, const Number& smaller, Number& difference) {
  const Backend& big = larger.backend();
  const Backend& small = smaller.backend();
  if (big.exponent() - small.exponent() != 65) return false;
  const auto power_of_two = [](const Backend& value) {
    return SignificandOf(value) == (std::uint64_t{1} << 63);
  };
  difference = larger;
  if (power_of_two(big) && !power_of_two(small))
    difference = boost::multiprecision::ldexp(Number(std::numeric_limits<std::uint64_t>::max()),
                                              static_cast<int>(big.exponent()) - 64);
  if (larger < 0) difference = -abs(difference);
  return true;
}

bool IsFiniteNonZero(const Number& value) {
  const auto e = value.backend().exponent();
  return e != Backend::exponent_zero && e != Backend::exponent_infinity &&
         e != Backend::exponent_nan;
}

// a + b where the signs differ, that is a subtraction of magnitudes.
bool MixedSignSum(const Number& a, const Number& b, Number& sum) {
  if (!IsFiniteNonZero(a) || !IsFiniteNonZero(b) || (a < 0) == (b < 0)) return false;
  return SixtyFivePlacesApart(a, b, sum) || SixtyFivePlacesApart(b, a, sum);
}

}  // namespace

SoftwareExtended operator+(const SoftwareExtended& a, const SoftwareExtended& b) {
  Number sum;
  if (MixedSignSum(a.number_, b.number_, sum)) return SoftwareExtended(sum);
  return SoftwareExtended(a.number_ + b.number_);
}

SoftwareExtended operator-(const SoftwareExtended& a, const SoftwareExtended& b) {
  Number sum;
  if (MixedSignSum(a.number_, -b.number_, sum)) return SoftwareExtended(sum);
  return SoftwareExtended(a.number_ - b.number_);
}

ExtendedParts SoftwareExtended::Decompose(const SoftwareExtended& x) {
  const Backend& value = x.number_.backend();
  ExtendedParts parts;
  parts.negative = value.sign();
  switch (value.exponent()) {
    case Backend::exponent_zero:
      parts.kind = ExtendedParts::kZero;
      return parts;
    case Backend::exponent_infinity:
      parts.kind = ExtendedParts::kInfinite;
      return parts;
    case Backend::exponent_nan:
      parts.kind = ExtendedParts::kNaN;
      return parts;
    default:
      break;
  }
  parts.kind = ExtendedParts::kFinite;
  parts.significand = SignificandOf(value);
  parts.exponent = static_cast<int>(value.exponent()) - 63;
  return parts;
}

SoftwareExtended SoftwareExtended::Compose(const ExtendedParts& parts) {
  Number value;
  switch (parts.kind) {
    case ExtendedParts::kZero:
      value = 0;
      break;
    case ExtendedParts::kInfinite:
      value = std::numeric_limits<Number>::infinity();
      break;
    case ExtendedParts::kNaN:
      return SoftwareExtended(std::numeric_limits<Number>::quiet_NaN());
    case ExtendedParts::kFinite:
      value = boost::multiprecision::ldexp(Number(parts.significand), parts.exponent);
      break;
  }
  return SoftwareExtended(parts.negative ? -value : value);
}

SoftwareExtended SoftwareExtended::Sqrt(const SoftwareExtended& x) {
  // Boost gives NaN below zero, like the hardware.
  return SoftwareExtended(boost::multiprecision::sqrt(x.number_));
}

}  // namespace palettes
