#include "palette/error_box_text.h"

namespace palettes {

std::string ErrorBoxText(const std::string& message) {
  // Compared as unsigned bytes: every byte of a UTF-8 sequence beyond ASCII
  // sorts after '.', as the character it belongs to does.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
  return message;
}

}  // namespace palettes
