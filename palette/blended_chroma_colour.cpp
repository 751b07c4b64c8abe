#include "palette/blended_chroma_colour.h"

#include "palette/channel.h"
#include "palette/faults.h"
#include "palette/precision.h"
#include "table/table_reader.h"

namespace palettes {

namespace {

struct Shares {
  double red = 0, green = 0, blue = 0;
};

// The row's values as shares of their sum, scaled to 256 and stored as
// doubles. Leaves them untouched when the sum is not positive.
void ScaledShares(const SensitivityRow& row, Shares& shares) {
  const Extended sum = (static_cast<Extended>(row.X) + row.Y) + row.Z;
  if (!(sum > 0)) return;
  shares.red = StoreDouble(256.0L * row.X / sum);
  shares.green = StoreDouble(256.0L * row.Y / sum);
  shares.blue = StoreDouble(256.0L * row.Z / sum);
}

std::uint8_t Blend(double from, double to, double fraction) {
  return Channel(from + (static_cast<Extended>(to) - from) * fraction);
}

}  // namespace

void BlendedChromaColour(std::int32_t column, std::uint8_t& red,
                         std::uint8_t& green, std::uint8_t& blue) {
  TableFile table = OpenTableAt(column);
  // A row whose values do not add up to a positive number has no shares of
  // its own: the second row then borrows the first row's, and the first row,
  // having nothing to borrow, counts as black.
  Shares first;
  ScaledShares(ReadSensitivityRow(table), first);
  Shares second = first;
  const SensitivityRow second_row = ReadSensitivityRow(table);
  CloseTable(table);
  ScaledShares(second_row, second);

  const double fraction = StoreDouble(static_cast<Extended>(column % 10) * 0.1L);
  red = Blend(first.red, second.red, fraction);
  green = Blend(first.green, second.green, fraction);
  blue = Blend(first.blue, second.blue, fraction);
}

}  // namespace palettes
