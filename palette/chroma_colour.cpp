#include "palette/chroma_colour.h"

#include "palette/channel.h"
#include "palette/faults.h"
#include "palette/precision.h"
#include "table/table_reader.h"

namespace palettes {

void ChromaColour(std::int32_t column, std::uint8_t& red, std::uint8_t& green,
                  std::uint8_t& blue) {
  TableFile table = OpenTableAt(column);
  const SensitivityRow row = ReadSensitivityRow(table);
  CloseTable(table);

  const Extended sum = (static_cast<Extended>(row.X) + row.Y) + row.Z;
  // The division is not guarded by a fall-back: a row without a colour
  // (including one past the end of the table, which reads as zeros) is an
  // error.
  if (sum == 0) {
    if (row.X == 0 && row.Y == 0 && row.Z == 0) throw EInvalidOp();
    throw EZeroDivide();
  }
  red = Channel(255.0L * row.X / sum);
  green = Channel(255.0L * row.Y / sum);
  blue = Channel(255.0L * row.Z / sum);
}

}  // namespace palettes
