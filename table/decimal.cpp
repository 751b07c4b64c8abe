#include "table/decimal.h"

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "arith/faults.h"

namespace palettes {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits as one integer, while they fit.
struct Significand {
  std::uint64_t digits = 0;
  bool exact = true;
  void Add(char c) {
    if (digits > (UINT64_MAX - 9) / 10) exact = false;
    else digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  }
};

// Clinger's fast path: an integer up to 2^53 and a power of ten up to 10^22
// are both exact doubles, so one multiplication or division rounds the
// value correctly. The table's numbers all take it; anything else goes to
// the general conversion. Only where doubles are computed as doubles.
bool FastDecimal(const Significand& significand, long exponent, double& value) {
#if FLT_EVAL_METHOD == 0
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!significand.exact || significand.digits > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22)
    return false;
  const double digits = static_cast<double>(significand.digits);
  value = exponent < 0 ? digits / kPowersOfTen[-exponent] : digits * kPowersOfTen[exponent];
  return true;
#else
  (void)significand, (void)exponent, (void)value;
  return false;
#endif
}

}  // namespace

bool ParseDecimalReal(const char* text, std::size_t length, double& value) {
  const char* p = text;
  const char* const end = text + length;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* const number = p;  // from_chars takes no '+'

  // Order of magnitude of the leading digit, for telling overflow from
  // underflow; saturated so that a 60-digit exponent cannot overflow it.
  long magnitude = 0;
  bool nonzero_seen = false;

  Significand significand;
  long fraction_digits = 0;
  const char* digits = p;
  while (p != end && IsDigit(*p)) {
    significand.Add(*p);
    if (nonzero_seen) ++magnitude;
    else if (*p != '0') nonzero_seen = true, magnitude = 1;
    ++p;
  }
  if (p == digits) return false;
  if (p != end && *p == '.') {
    digits = ++p;
    while (p != end && IsDigit(*p)) {
      significand.Add(*p);
      ++fraction_digits;
      if (!nonzero_seen) {
        if (*p != '0') nonzero_seen = true;
        else --magnitude;
      }
      ++p;
    }
    if (p == digits) return false;
  }
  long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p != end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    digits = p;
    while (p != end && IsDigit(*p)) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (p == digits) return false;
    if (exponent_negative) exponent = -exponent;
  }
  if (p != end) return false;

  double fast;
  if (FastDecimal(significand, exponent - fraction_digits, fast)) {
    value = negative ? -fast : fast;
    return true;
  }
  double parsed = 0;
  const auto result = std::from_chars(number, end, parsed, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude + exponent > 0) throw EOverflow();
    parsed = 0;
  } else if (result.ec != std::errc() || result.ptr != end) {
    return false;
  }
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace palettes
