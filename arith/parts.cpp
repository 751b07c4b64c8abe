#include "arith/parts.h"

#include <cmath>

#include "arith/faults.h"

namespace palettes {

double RoundToDouble(const ExtendedParts& value) {
  switch (value.kind) {
    case ExtendedParts::kZero:
      return value.negative ? -0.0 : 0.0;
    case ExtendedParts::kInfinite:
      return value.negative ? -HUGE_VAL : HUGE_VAL;
    case ExtendedParts::kNaN:
      return std::nan("");
    case ExtendedParts::kFinite:
      break;
  }
  // Bits to drop: 11 for a normal double; more below the normal range, where
  // the last place is worth 2^-1074 whatever the value.
  const int top = value.exponent + 63;
  const int drop = top >= -1022 ? 11 : -1074 - value.exponent;
  std::uint64_t kept = 0;
  if (drop < 64) {
    kept = value.significand >> drop;
    const std::uint64_t rest = value.significand & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
  } else if (drop == 64) {
    kept = value.significand > (std::uint64_t{1} << 63) ? 1 : 0;
  }
  // kept has at most 54 bits and the scaling is exact.
  const double magnitude = std::ldexp(static_cast<double>(kept), value.exponent + drop);
  if (std::isinf(magnitude)) throw EOverflow();
  return value.negative ? -magnitude : magnitude;
}

std::int64_t TruncateToInteger(const ExtendedParts& value) {
  if (value.kind != ExtendedParts::kFinite || value.exponent <= -64) return 0;
  if (value.exponent >= 0) throw EInvalidOp();  // 2^63 or more
  const std::int64_t magnitude = static_cast<std::int64_t>(value.significand >> -value.exponent);
  return value.negative ? -magnitude : magnitude;
}

}  // namespace palettes
