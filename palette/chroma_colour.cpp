#include "palette/chroma_colour.h"

#include "arith/channel.h"
#include "palette/column_colour.h"
#include "table/table_reader.h"

namespace palettes {

template <typename X>
void ChromaColourIn(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                    std::uint8_t& blue) {
  TableFile table = OpenTableAt(column);
  const SensitivityRow row = ReadSensitivityRow(table);
  CloseTable(table);

  const X sum = (X(row.X) + X(row.Y)) + X(row.Z);
  // The division is not guarded by a fall-back: a row without a colour
  // (including one past the end of the table, which reads as zeros) is an
  // error.
  if (sum == X(0)) {
    if (row.X == 0 && row.Y == 0 && row.Z == 0) throw EInvalidOp();
    throw EZeroDivide();
  }
  red = Channel(X(255) * X(row.X) / sum);
  green = Channel(X(255) * X(row.Y) / sum);
  blue = Channel(X(255) * X(row.Z) / sum);
}

PALETTE_GENERATOR_INSTANCES(ChromaColourIn)

void ChromaColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  ChromaColourIn<Extended>(column, red, green, blue);
}

}  // namespace palettes
