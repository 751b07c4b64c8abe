#pragma once

#include <cstddef>

namespace palettes {

// Converts text of the form [sign] digits ["." digits] [("E"|"e") [sign]
// digits] to the nearest double, whatever the C library's locale says.
// Returns false for anything else ("nan", "inf", "0x1", "0,5", ".5", "5.").
// A value beyond the double range raises EOverflow; one too small for it
// becomes zero.
bool ParseDecimalReal(const char* text, std::size_t length, double& value);

}  // namespace palettes
