// Nanoseconds per column: each iteration computes all 800 columns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "palette/column_colour.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"
#include "palette_config.h"
#include "table/decimal.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "table/table_reader.h"

namespace {

void Columns(benchmark::State& state, palettes::ColumnColour generator) {
  std::uint8_t red, green, blue;
  for (auto _ : state) {
    for (int column = 0; column < 800; ++column) {
      generator(column, red, green, blue);
      benchmark::DoNotOptimize(red);
      benchmark::DoNotOptimize(green);
      benchmark::DoNotOptimize(blue);
    }
  }
  state.SetItemsProcessed(state.iterations() * 800);
}

// What the system alone charges a table column: open, one read, close.
void TableFileFloor(benchmark::State& state) {
  const std::string path = palettes::TablePath();
  char buffer[4096];
  for (auto _ : state) {
    for (int column = 0; column < 800; ++column) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * 800);
}

// The reader's share of a table column: open, skip to the column's row, read
// it, close; no colour arithmetic.
void TableReader(benchmark::State& state) {
  for (auto _ : state) {
    for (int column = 0; column < 800; ++column) {
      palettes::TableFile table = palettes::OpenTableAt(column);
      // Not const: Google Benchmark 1.9 deprecates DoNotOptimize of a const
      // reference, which the compiler may still optimise around.
      palettes::SensitivityRow row = palettes::ReadSensitivityRow(table);
      benchmark::DoNotOptimize(row);
      palettes::CloseTable(table);
    }
  }
  state.SetItemsProcessed(state.iterations() * 800);
}

// The number conversion alone: the four numbers of each column's row.
void NumberConversion(benchmark::State& state) {
  std::ifstream in(palettes::config::kBundledTable, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string line;
  std::vector<std::vector<std::string>> rows;
  for (int skip = 0; skip < 3 && std::getline(text, line, '\r'); ++skip) {}
  while (std::getline(text, line, '\r')) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    if (row.size() == 4) rows.push_back(row);
  }
  if (rows.size() < 81) {
    state.SkipWithError("the bundled table has fewer than 81 rows");
    return;
  }
  for (auto _ : state) {
    for (int column = 0; column < 800; ++column) {
      for (const std::string& number : rows[column / 10 + 1]) {
        double value = 0;
        benchmark::DoNotOptimize(palettes::ParseDecimalReal(number.data(), number.size(), value));
        benchmark::DoNotOptimize(value);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 800);
}

BENCHMARK_CAPTURE(Columns, KnotColour, palettes::KnotColour);
BENCHMARK_CAPTURE(Columns, WaveColour, palettes::WaveColour);
BENCHMARK_CAPTURE(Columns, ChromaColour, palettes::ChromaColour);
BENCHMARK_CAPTURE(Columns, BlendedChromaColour, palettes::BlendedChromaColour);
BENCHMARK(TableFileFloor);
BENCHMARK(TableReader);
BENCHMARK(NumberConversion);

}  // namespace

int main(int argc, char** argv) {
  // The table generators read the bundled table from a folder of their own.
  char dir[] = "/tmp/palettes-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::filesystem::copy_file(palettes::config::kBundledTable,
                             std::string(dir) + "/" + palettes::kTableFileName);
  palettes::SetProgramDir(std::string(dir) + "/");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
