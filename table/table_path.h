#pragma once

#include <string>

#include "palette_config.h"

namespace palettes {

// The table's file name, as the build configured it.
inline constexpr const char* kTableFileName = config::kTableFileName;

// ProgramDir followed by the table's file name. Formed in program_dir.cpp
// whenever the directory is set, so that opening the table for each column
// costs no allocation.
const std::string& TablePath();

}  // namespace palettes
