#pragma once

#include "arith/parts.h"

namespace palettes {

// Sine and cosine correctly rounded to 64 significant bits (to nearest), in
// integer arithmetic, so that every platform and every extended type gets
// the same bits. Arguments of magnitude 2^64 or more, which no column can
// produce, give NaN, as do infinities and NaN.
ExtendedParts SineParts(const ExtendedParts& x);
ExtendedParts CosineParts(const ExtendedParts& x);

}  // namespace palettes
