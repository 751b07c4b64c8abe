#pragma once

#include <string>

namespace palettes {

inline constexpr const char* kTableFileName = "EYE_SENSITIVITY_XYZ.TXT";

// The directory of the running executable, ending in '/'. Empty until
// EstablishProgramDir (or, in tests, SetProgramDir) has run.
const std::string& ProgramDir();
void SetProgramDir(std::string dir);

// Sets ProgramDir from the executable's real path, so that a symbolic link to
// the program still finds the table beside the real file.
void EstablishProgramDir();

// Everything up to and including the last '/', with a '/' appended when the
// result does not end in one.
std::string DirectoryOf(const std::string& path);

// ProgramDir followed by the table's file name.
std::string TablePath();

}  // namespace palettes
