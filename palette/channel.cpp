#include "palette/channel.h"

#include "palette/faults.h"

namespace palettes {

std::uint8_t Channel(long double value) {
  // Both bounds are exact in extended precision; NaN fails both tests.
  if (!(value > -2147483649.0L && value < 2147483648.0L)) throw EInvalidOp();
  const auto truncated = static_cast<std::int32_t>(value);
  // Clamped rather than wrapped: keeping only the low byte would turn a
  // full-intensity 256 into black.
  if (truncated < 0) return 0;
  if (truncated > 255) return 255;
  return static_cast<std::uint8_t>(truncated);
}

}  // namespace palettes
