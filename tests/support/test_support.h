#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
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
    // A name nobody else has taken: create_directory fails on an existing one.
    static unsigned counter = 0;
    const auto base = std::filesystem::temp_directory_path();
    const auto seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const unsigned long long mix =
          seed * 6364136223846793005ull + ++counter * 1442695040888963407ull;
      const auto candidate = base / ("palettes-" + std::to_string(mix % 1000000007ull));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.u8string() + "/";
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary directory");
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

// The environment of this process, also where the C library has no setenv.
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
  // An empty value removes the variable there; tests that need "set but
  // empty" say so.
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Loopback only: no proxy of the environment may stand between a test and
// its server.
inline void UnsetProxyVariables() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    UnsetEnv(name);
}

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
    rows.push_back(std::to_string(k) + " " + std::to_string(k + 1) + "\t" + std::to_string(k + 2) +
                   " " + std::to_string(k + 3));
  return TableText(rows);
}

// The table a download test starts with, and another whole one a server sends.
inline const std::string kOldTable = CountingTable(81);
inline const std::string kNewTable = CountingTable(85);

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
