#include "palette/wave_colour.h"

#include <cmath>

#include "palette/channel.h"
#include "palette/faults.h"
#include "palette/precision.h"

namespace palettes {

void WaveColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                std::uint8_t& blue) {
  // The angle is kept as a double; that rounding decides several channels
  // (column 25's blue is 7, not 8).
  const double b =
      StoreDouble(static_cast<Extended>(column) * TwoPi * OneOver800);
  const Extended damping = std::sqrt(b + 1.0L);
  red = Channel(std::cos(4.0L * b) * 127.0L / damping + 127.0L);
  green = Channel(std::sin(5.0L * b) * 127.0L / damping + 127.0L);
  blue = Channel(256.0L * b * 0.5L * OneOverPi);
}

}  // namespace palettes
