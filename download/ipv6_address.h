#pragma once

#include <string>

namespace palettes {

// Whether the text is an IPv6 address in its usual notation, as the
// system's own address parser reads it.
bool IsIPv6Address(const std::string& text);

}  // namespace palettes
