#pragma once

#include <stdexcept>

namespace palettes {

// Floating-point faults are errors, never masked. The messages are what the
// user sees in the error box.
class EInvalidOp : public std::runtime_error {
 public:
  EInvalidOp() : std::runtime_error("Invalid floating point operation") {}
};

class EZeroDivide : public std::runtime_error {
 public:
  EZeroDivide() : std::runtime_error("Floating point division by zero") {}
};

class EOverflow : public std::runtime_error {
 public:
  EOverflow() : std::runtime_error("Floating point overflow") {}
};

}  // namespace palettes
