#include "palette/wave_colour.h"

#include "arith/channel.h"
#include "palette/column_colour.h"

namespace palettes {

template <typename X>
void WaveColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  // The angle is kept as a double; that rounding decides several channels
  // (column 25's blue is 7, not 8).
  const double b = StoreDouble(X(column) * TwoPi<X>() * OneOver800<X>());
  const X damping = Sqrt(X(b) + X(1));
  red = Channel(Cos(X(4) * X(b)) * X(127) / damping + X(127));
  green = Channel(Sin(X(5) * X(b)) * X(127) / damping + X(127));
  blue = Channel(X(256) * X(b) * X(0.5) * OneOverPi<X>());
}

PALETTE_GENERATOR_INSTANCES(WaveColourIn)

void WaveColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  WaveColourIn<Extended>(column, red, green, blue);
}

}  // namespace palettes
