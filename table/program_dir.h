#pragma once

#include <string>

namespace palettes {

// The directory of the running executable, ending in a separator. Empty
// until EstablishProgramDir (or, in tests, SetProgramDir) has run.
const std::string& ProgramDir();
void SetProgramDir(std::string dir);

// Sets ProgramDir from the executable's directory as the toolkit reports it
// (UTF-8, symbolic links resolved, so that a link to the program still finds
// the table beside the real file).
void EstablishProgramDir(const std::string& directory);

// The path with a separator appended unless it already ends in one.
std::string AsDirectory(const std::string& path);

}  // namespace palettes
