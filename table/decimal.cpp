#include "table/decimal.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <system_error>

#include "arith/faults.h"

namespace palettes {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Passes over a run of digits; false where there is none.
bool SkipDigits(const char*& p, const char* end) {
  const char* const start = p;
  while (p != end && IsDigit(*p)) ++p;
  return p != start;
}

}  // namespace

bool ParseDecimalReal(const char* text, std::size_t length, double& value) {
  // The grammar is ours and checked here; fast_float, which does the
  // conversion, would also take "inf", "nan", ".5" and "5.".
  const char* p = text;
  const char* const end = text + length;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* const number = p;  // fast_float, like from_chars, takes no '+'
  if (!SkipDigits(p, end)) return false;
  if (p != end && *p == '.' && !SkipDigits(++p, end)) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!SkipDigits(p, end)) return false;
  }
  if (p != end) return false;

  // Correctly rounded, whatever the number of digits. Beyond the double
  // range fast_float gives infinity or zero; later versions than Debian's
  // also say result_out_of_range.
  double parsed = 0;
  const auto result = fast_float::from_chars(number, end, parsed);
  if (result.ptr != end || (result.ec != std::errc() && result.ec != std::errc::result_out_of_range))
    return false;
  if (std::isinf(parsed)) throw EOverflow();
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace palettes
