#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "palette/column_colour.h"

namespace palettes::testing {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "palettes-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Ends in '/', like ProgramDir.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table in the file's format: three header lines, then one line per data
// row ("wavelength X Y Z"), lines ending in CR LF.
inline std::string TableText(const std::vector<std::string>& rows) {
  std::string text = "Eye sensitivity\r\nfixture\r\nnm X Y Z\r\n";
  for (const auto& row : rows) text += row + "\r\n";
  return text;
}

// Data rows 0..count-1 where row k is "k  k+1  k+2  k+3"; row 0 is never
// used by the generators.
inline std::string CountingTable(int count) {
  std::vector<std::string> rows;
  for (int k = 0; k < count; ++k)
    rows.push_back(std::to_string(k) + " " + std::to_string(k + 1) + "\t" +
                   std::to_string(k + 2) + " " + std::to_string(k + 3));
  return TableText(rows);
}

// A generator's colour as three numbers, for comparing and printing.
struct Rgb {
  int red, green, blue;
  bool operator==(const Rgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

inline Rgb Colour(ColumnColour generator, int column) {
  std::uint8_t red = 1, green = 2, blue = 3;
  generator(column, red, green, blue);
  return {red, green, blue};
}

}  // namespace palettes::testing
