#pragma once

// The 80-bit extended format in software, for compilers whose long double is
// something else (MSVC, Apple silicon, Linux on ARM): Boost.Multiprecision's
// binary floating point with a 64-bit significand and the extended exponent
// range, rounding to nearest even.
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cstdint>

#include "arith/parts.h"

namespace palettes {

class PortableExtended {
 public:
  using Number = boost::multiprecision::number<
      boost::multiprecision::cpp_bin_float<64, boost::multiprecision::digit_base_2, void, std::int16_t,
                                           -16382, 16383>,
      boost::multiprecision::et_off>;

  PortableExtended() = default;
  // Explicit, like every conversion in the formulas: a double or an integer
  // slipping into an expression unconverted would not compile.
  explicit PortableExtended(int value) : number_(value) {}
  explicit PortableExtended(long long value) : number_(value) {}
  explicit PortableExtended(double value) : number_(value) {}

  const Number& number() const { return number_; }

  friend PortableExtended operator+(const PortableExtended& a, const PortableExtended& b);
  friend PortableExtended operator-(const PortableExtended& a, const PortableExtended& b);
  friend PortableExtended operator*(const PortableExtended& a, const PortableExtended& b) {
    return PortableExtended(a.number_ * b.number_);
  }
  friend PortableExtended operator/(const PortableExtended& a, const PortableExtended& b) {
    return PortableExtended(a.number_ / b.number_);
  }
  friend PortableExtended operator-(const PortableExtended& a) { return PortableExtended(-a.number_); }
  friend bool operator==(const PortableExtended& a, const PortableExtended& b) { return a.number_ == b.number_; }
  friend bool operator!=(const PortableExtended& a, const PortableExtended& b) { return a.number_ != b.number_; }
  friend bool operator<(const PortableExtended& a, const PortableExtended& b) { return a.number_ < b.number_; }
  friend bool operator>(const PortableExtended& a, const PortableExtended& b) { return a.number_ > b.number_; }
  friend bool operator<=(const PortableExtended& a, const PortableExtended& b) { return a.number_ <= b.number_; }
  friend bool operator>=(const PortableExtended& a, const PortableExtended& b) { return a.number_ >= b.number_; }

  static ExtendedParts Decompose(const PortableExtended& x);
  static PortableExtended Compose(const ExtendedParts& parts);
  static PortableExtended Sqrt(const PortableExtended& x);

 private:
  explicit PortableExtended(const Number& number) : number_(number) {}

  Number number_;
};

}  // namespace palettes
