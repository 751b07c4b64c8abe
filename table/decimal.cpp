#include "table/decimal.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <system_error>

#include "arith/faults.h"

namespace palettes {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseDecimalReal(const char* text, std::size_t length, double& value) {
  const char* const end = text + length;
  const char* number = text;
  bool negative = false;
  if (number != end && (*number == '+' || *number == '-')) negative = *number++ == '-';
  // fast_float converts; the grammar is ours. Its own is wider only where a
  // number does not start with a digit (".5", "inf", "nan", a second sign)
  // or its full stop has no digit after it ("5.", "5.e3"): those are refused
  // here, everything else by fast_float, which must take the whole run.
  const char* p = number;
  while (p != end && IsDigit(*p)) ++p;
  if (p == number) return false;
  if (p != end && *p == '.' && (p + 1 == end || !IsDigit(p[1]))) return false;
  double parsed = 0;
  const auto result = fast_float::from_chars(number, end, parsed);
  if (result.ptr != end ||
      (result.ec != std::errc() && result.ec != std::errc::result_out_of_range))
    return false;
  // Correctly rounded, whatever the number of digits. Beyond the double
  // range fast_float gives infinity or zero; later versions than Debian's
  // also say result_out_of_range.
  if (std::isinf(parsed)) throw EOverflow();
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace palettes
