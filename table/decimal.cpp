#include "table/decimal.h"

#include <charconv>
#include <system_error>

#include "arith/faults.h"

namespace palettes {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

  const char* digits = p;
  while (p != end && IsDigit(*p)) {
    if (nonzero_seen) ++magnitude;
    else if (*p != '0') nonzero_seen = true, magnitude = 1;
    ++p;
  }
  if (p == digits) return false;
  if (p != end && *p == '.') {
    digits = ++p;
    while (p != end && IsDigit(*p)) {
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
