#pragma once

// The 80-bit extended format in software, for compilers whose long double is
// something else (MSVC, Apple silicon, Linux on ARM): Boost.Multiprecision's
// binary floating point with a 64-bit significand and the extended exponent
// range, rounding to nearest even.
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cstdint>

#include "arith/parts.h"

namespace palettes {

class SoftwareExtended {
 public:
  using Number = boost::multiprecision::number<
      boost::multiprecision::cpp_bin_float<64, boost::multiprecision::digit_base_2, void,
                                           std::int16_t, -16382, 16383>,
      boost::multiprecision::et_off>;

  SoftwareExtended() = default;
  // Explicit, like every conversion in the formulas: a double or an integer
  // slipping into an expression unconverted would not compile.
  explicit SoftwareExtended(int value) : number_(value) {}
  explicit SoftwareExtended(long long value) : number_(value) {}
  explicit SoftwareExtended(double value) : number_(value) {}

  const Number& number() const { return number_; }

  friend SoftwareExtended operator+(const SoftwareExtended& a, const SoftwareExtended& b);
  friend SoftwareExtended operator-(const SoftwareExtended& a, const SoftwareExtended& b);
  friend SoftwareExtended operator*(const SoftwareExtended& a, const SoftwareExtended& b) {
    return SoftwareExtended(a.number_ * b.number_);
  }
  friend SoftwareExtended operator/(const SoftwareExtended& a, const SoftwareExtended& b) {
    return SoftwareExtended(a.number_ / b.number_);
  }
  friend SoftwareExtended operator-(const SoftwareExtended& a) {
    return SoftwareExtended(-a.number_);
  }
  friend bool operator==(const SoftwareExtended& a, const SoftwareExtended& b) {
    return a.number_ == b.number_;
  }
  friend bool operator!=(const SoftwareExtended& a, const SoftwareExtended& b) {
    return a.number_ != b.number_;
  }
  friend bool operator<(const SoftwareExtended& a, const SoftwareExtended& b) {
    return a.number_ < b.number_;
  }
  friend bool operator>(const SoftwareExtended& a, const SoftwareExtended& b) {
    return a.number_ > b.number_;
  }
  friend bool operator<=(const SoftwareExtended& a, const SoftwareExtended& b) {
    return a.number_ <= b.number_;
  }
  friend bool operator>=(const SoftwareExtended& a, const SoftwareExtended& b) {
    return a.number_ >= b.number_;
  }

  static ExtendedParts Decompose(const SoftwareExtended& x);
  static SoftwareExtended Compose(const ExtendedParts& parts);
  static SoftwareExtended Sqrt(const SoftwareExtended& x);

 private:
  explicit SoftwareExtended(const Number& number) : number_(number) {}

  Number number_;
};

}  // namespace palettes
