#include "palette/knot_colour.h"

#include "palette/channel.h"
#include "palette/faults.h"
#include "palette/precision.h"

namespace palettes {

namespace {

struct Knot {
  std::int32_t column;
  std::uint8_t red, green, blue;
};

std::uint8_t Interpolate(int from, int to, double t) {
  return Channel(static_cast<Extended>(to - from) * t + from);
}

}  // namespace

void KnotColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                std::uint8_t& blue) {
  // Knots 1 and 2 share column 150: the empty segment between them is never
  // used, which is what makes the edge hard.
  static constexpr Knot knots[] = {
      {0, 0, 25, 230},     {150, 240, 240, 255}, {150, 0, 170, 5},
      {350, 255, 255, 255}, {550, 255, 255, 133}, {800, 100, 63, 12},
  };
  constexpr int last_segment = sizeof knots / sizeof knots[0] - 2;

  // Strict comparison: a column on a knot belongs to the segment ending there.
  int i = 0;
  while (i < last_segment && column > knots[i + 1].column) ++i;
  const Knot& from = knots[i];
  const Knot& to = knots[i + 1];

  const double t = StoreDouble(static_cast<Extended>(column - from.column) /
                               static_cast<Extended>(to.column - from.column));
  red = Interpolate(from.red, to.red, t);
  green = Interpolate(from.green, to.green, t);
  blue = Interpolate(from.blue, to.blue, t);
}

}  // namespace palettes
