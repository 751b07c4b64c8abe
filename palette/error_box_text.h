#pragma once

#include <string>

namespace palettes {

// The text an error box shows for an error's message: the message, with a
// full stop added when its last character sorts after '.' ("File not found"
// gives "File not found.", "Stop!" stays). UTF-8: a message ending in a
// character beyond ASCII gets the full stop too.
std::string ErrorBoxText(const std::string& message);

}  // namespace palettes
