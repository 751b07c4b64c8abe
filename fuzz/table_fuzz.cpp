// Arbitrary bytes as the table file, read for any column by the reader, both
// table generators and the download's table check; and arbitrary text as a
// number, against the C library's own conversion. Every input must end in a
// colour or one of the program's documented errors, and where the build has
// both 80-bit types, in the same one for both.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arith/extended.h"
#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "arith/faults.h"
#include "table/decimal.h"
#include "download/download.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "table/table_reader.h"

namespace {

using namespace palettes;

// Runs f; returns the message of the documented error it raised, if any.
template <typename F>
std::string ExpectColourOrDocumentedError(F&& f) {
  try {
    f();
  } catch (const EInOutError& error) {
    const int code = error.ErrorCode();
    if (code != 106 && code != 2) std::abort();  // the file is there and readable
    return error.what();
  } catch (const EInvalidOp& error) {
    return error.what();
  } catch (const EZeroDivide& error) {
    return error.what();
  } catch (const EOverflow& error) {
    return error.what();
  }
  return "";
}

// The generator's colour, or the message of its documented error.
std::string Outcome(void (*generator)(std::int32_t, std::uint8_t&, std::uint8_t&, std::uint8_t&),
                    int column) {
  std::string outcome;
  const std::string error = ExpectColourOrDocumentedError([&] {
    std::uint8_t red, green, blue;
    generator(column, red, green, blue);
    outcome = std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue);
  });
  return error.empty() ? outcome : error;
}

void CheckGenerator(void (*hardware)(std::int32_t, std::uint8_t&, std::uint8_t&, std::uint8_t&),
                    void (*software)(std::int32_t, std::uint8_t&, std::uint8_t&, std::uint8_t&),
                    int column) {
  const std::string outcome = Outcome(hardware, column);
  if (software && Outcome(software, column) != outcome) std::abort();
}

bool IsDecimalReal(const std::string& s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

void CheckNumber(const std::string& text) {
  double value = 0;
  bool accepted;
  try {
    accepted = ParseDecimalReal(text.data(), text.size(), value);
  } catch (const EOverflow&) {
    if (!IsDecimalReal(text) || std::isfinite(std::strtod(text.c_str(), nullptr))) std::abort();
    return;
  }
  if (accepted != IsDecimalReal(text)) std::abort();
  if (!accepted) return;
  const double expected = std::strtod(text.c_str(), nullptr);  // "C" locale here
  if (value != expected || std::signbit(value) != std::signbit(expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/palettes-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return std::string(pattern) + "/";
  }();
  SetProgramDir(dir);
  if (size < 2) return 0;
  const int column = (data[0] | data[1] << 8) % 800;
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  CheckNumber(bytes.substr(0, 64).c_str());  // up to the first NUL, as a run never holds one

  FILE* file = std::fopen(TablePath().c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);

  ExpectColourOrDocumentedError([&] {
    TableFile table = OpenTableAt(column);
    ReadSensitivityRow(table);
    ReadSensitivityRow(table);
    CloseTable(table);
  });
#if PALETTE_HAVE_SOFTWARE_EXTENDED
  CheckGenerator(ChromaColour, ChromaColourIn<SoftwareExtended>, column);
  CheckGenerator(BlendedChromaColour, BlendedChromaColourIn<SoftwareExtended>, column);
#else
  CheckGenerator(ChromaColour, nullptr, column);
  CheckGenerator(BlendedChromaColour, nullptr, column);
#endif
  IsUsableTable(TablePath());
  return 0;
}
