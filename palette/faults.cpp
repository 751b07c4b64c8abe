/*
 * Narrows extended values to double; a finite value that becomes infinite throws EOverflow, while
 * infinities and NaN pass.
 */
#include "palette/faults.h"

#include <cmath>

namespace palettes {

double StoreDouble(long double value) {
  const double stored = static_cast<double>(value);
  if (std::isinf(stored) && std::isfinite(value)) throw EOverflow();
  return stored;
}

}  // namespace palettes
