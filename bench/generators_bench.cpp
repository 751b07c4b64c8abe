// Nanoseconds per column: each iteration computes all 800 columns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "palette/column_colour.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"
#include "palette_config.h"
#include "table/program_dir.h"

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

BENCHMARK_CAPTURE(Columns, KnotColour, palettes::KnotColour);
BENCHMARK_CAPTURE(Columns, WaveColour, palettes::WaveColour);
BENCHMARK_CAPTURE(Columns, ChromaColour, palettes::ChromaColour);
BENCHMARK_CAPTURE(Columns, BlendedChromaColour, palettes::BlendedChromaColour);
BENCHMARK(TableFileFloor);

}  // namespace

int main(int argc, char** argv) {
  // The table generators read the bundled table from a folder of their own.
  char dir[] = "/tmp/palettes-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::filesystem::copy_file(palettes::config::kBundledTable, std::string(dir) + "/" + palettes::kTableFileName);
  palettes::SetProgramDir(std::string(dir) + "/");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
