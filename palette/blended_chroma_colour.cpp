#include "palette/blended_chroma_colour.h"

#include "arith/channel.h"
#include "palette/column_colour.h"
#include "table/picture_columns.h"
#include "table/table_reader.h"

namespace palettes {

namespace {

struct Shares {
  double red = 0, green = 0, blue = 0;
};

// The row's values as shares of their sum, scaled to 256 and stored as
// doubles. Leaves them untouched when the sum is not positive.
template <typename X>
void ScaledShares(const SensitivityRow& row, Shares& shares) {
  const X sum = (X(row.X) + X(row.Y)) + X(row.Z);
  if (!(sum > X(0))) return;
  shares.red = StoreDouble(X(256) * X(row.X) / sum);
  shares.green = StoreDouble(X(256) * X(row.Y) / sum);
  shares.blue = StoreDouble(X(256) * X(row.Z) / sum);
}

template <typename X>
std::uint8_t Blend(double from, double to, double fraction) {
  return Channel(X(from) + (X(to) - X(from)) * X(fraction));
}

}  // namespace

template <typename X>
void BlendedChromaColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                           std::uint8_t& blue) {
  static_assert(kBlendedBandRows == 2 && kColumnsPerTableRow == 10,
                "the band blends two rows across ten columns");
  TableFile table = OpenTableAt(column);
  // A row whose values do not add up to a positive number has no shares of
  // its own: the second row then borrows the first row's, and the first row,
  // having nothing to borrow, counts as black.
  Shares first;
  ScaledShares<X>(ReadSensitivityRow(table), first);
  Shares second = first;
  const SensitivityRow second_row = ReadSensitivityRow(table);
  CloseTable(table);
  ScaledShares<X>(second_row, second);

  const double fraction = StoreDouble(X(column % 10) * OneTenth<X>());
  red = Blend<X>(first.red, second.red, fraction);
  green = Blend<X>(first.green, second.green, fraction);
  blue = Blend<X>(first.blue, second.blue, fraction);
}

PALETTE_GENERATOR_INSTANCES(BlendedChromaColourIn)

void BlendedChromaColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                         std::uint8_t& blue) {
  BlendedChromaColourIn<Extended>(column, red, green, blue);
}

}  // namespace palettes
