#include "palette/knot_colour.h"

#include "arith/channel.h"
#include "palette/column_colour.h"

namespace palettes {

namespace {

struct Knot {
  std::int32_t column;
  std::uint8_t red, green, blue;
};

template <typename X>
std::uint8_t Interpolate(int from, int to, double t) {
  return Channel(X(to - from) * X(t) + X(from));
}

}  // namespace

template <typename X>
void KnotColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  // Knots 1 and 2 share column 150: the empty segment between them is never
  // used, which is what makes the edge hard.
  static constexpr Knot knots[] = {
      {0, 0, 25, 230},      {150, 240, 240, 255}, {150, 0, 170, 5},
      {350, 255, 255, 255}, {550, 255, 255, 133}, {800, 100, 63, 12},
  };
  constexpr int last_segment = sizeof knots / sizeof knots[0] - 2;

  // Strict comparison: a column on a knot belongs to the segment ending there.
  int i = 0;
  while (i < last_segment && column > knots[i + 1].column) ++i;
  const Knot& from = knots[i];
  const Knot& to = knots[i + 1];

  const double t = StoreDouble(X(column - from.column) / X(to.column - from.column));
  red = Interpolate<X>(from.red, to.red, t);
  green = Interpolate<X>(from.green, to.green, t);
  blue = Interpolate<X>(from.blue, to.blue, t);
}

PALETTE_GENERATOR_INSTANCES(KnotColourIn)

void KnotColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  KnotColourIn<Extended>(column, red, green, blue);
}

}  // namespace palettes
