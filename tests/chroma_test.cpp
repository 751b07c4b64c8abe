// The table generators, reading small tables placed where the program looks.
#include <string>
#include <tuple>
#include <vector>

#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "arith/faults.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "table/table_reader.h"
#include "tests/support/test_support.h"

namespace palettes {
namespace {

using testing::TableText;
using testing::TempDir;
using testing::WriteFile;

using testing::Colour;
using testing::Rgb;

class ChromaTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramDir(dir.path()); }

  // Data row 0 (never used) followed by these rows.
  void UseRows(std::vector<std::string> rows) {
    rows.insert(rows.begin(), "380 9 9 9");
    WriteFile(TablePath(), TableText(rows));
  }

  // The message of the error the generator raises for the column.
  static std::string Failure(ColumnColour generator, int column) {
    try {
      Colour(generator, column);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }

  TempDir dir;
};

TEST_F(ChromaTest, SteppedBandScalesTheSharesTo255) {
  const std::pair<std::string, Rgb> cases[] = {
      {"385 1 1 2", {63, 63, 127}},
      {"385 0.2 0.3 0.5", {51, 76, 127}},
      {"385 1 0 0", {255, 0, 0}},
      {"385 2 -1 1", {255, 0, 127}},  // -127.5 is clamped, not wrapped to 129
      {"385 3e-310 1e-310 0", {191, 63, 0}},
  };
  for (const auto& [row, expected] : cases) {
    UseRows({row});
    for (int column : {0, 9}) EXPECT_EQ(Colour(ChromaColour, column), expected) << row;
  }
}

TEST_F(ChromaTest, SteppedBandChangesRowEveryTenColumns) {
  UseRows({"385 1 0 0", "390 0 1 0"});
  EXPECT_EQ(Colour(ChromaColour, 9), (Rgb{255, 0, 0}));
  EXPECT_EQ(Colour(ChromaColour, 10), (Rgb{0, 255, 0}));
}

TEST_F(ChromaTest, SteppedBandFailures) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"385 0 0 0", 0, "Invalid floating point operation"},
      {"385 1 -1 0", 0, "Floating point division by zero"},
      {"385 0 2 -2", 0, "Floating point division by zero"},
      {"385 1 1 2", 10, "Invalid floating point operation"},               // past the end
      {"385 1e300 -1e300 1e-300", 0, "Invalid floating point operation"},  // quotient too large
      {"385 1 x 2", 0, "Invalid numeric input"},
  };
  for (const auto& [row, column, message] : cases) {
    UseRows({row});
    EXPECT_EQ(Failure(ChromaColour, column), message) << row;
  }
}

TEST_F(ChromaTest, BlendedBandMovesFromOneRowToTheNext) {
  UseRows({"385 1 1 2", "390 2 1 1"});
  EXPECT_EQ(Colour(BlendedChromaColour, 0), (Rgb{64, 64, 128}));
  EXPECT_EQ(Colour(BlendedChromaColour, 5), (Rgb{96, 64, 96}));
  EXPECT_EQ(Colour(BlendedChromaColour, 9), (Rgb{121, 64, 70}));
  EXPECT_EQ(Colour(BlendedChromaColour, 10), (Rgb{128, 64, 64}));
}

TEST_F(ChromaTest, BlendedBandHoldsTheLastRowPastTheEndOfTheTable) {
  std::vector<std::string> rows(79, "400 0.2 0.3 0.5");
  rows.push_back("780 1 1 2");  // data row 80, the last
  UseRows(rows);
  for (int column = 790; column < 800; ++column)
    EXPECT_EQ(Colour(BlendedChromaColour, column), (Rgb{64, 64, 128})) << column;
}

TEST_F(ChromaTest, BlendedBandDrawsASingleValueAtFullIntensity) {
  // 256 times a share of one would wrap to black in a byte.
  UseRows({"385 1 0 0", "390 1 0 0"});
  EXPECT_EQ(Colour(BlendedChromaColour, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(Colour(BlendedChromaColour, 7), (Rgb{255, 0, 0}));
}

TEST_F(ChromaTest, BlendedBandFallsBackWhenARowHasNoColour) {
  // A second row without a positive sum borrows the first row's shares.
  UseRows({"385 1 1 2", "390 0 0 0"});
  EXPECT_EQ(Colour(BlendedChromaColour, 5), (Rgb{64, 64, 128}));
  UseRows({"385 1 1 2", "390 1 -2 0"});
  EXPECT_EQ(Colour(BlendedChromaColour, 5), (Rgb{64, 64, 128}));
  // A first row without one has nothing to borrow and counts as black.
  UseRows({"385 0 0 0", "390 2 1 1"});
  EXPECT_EQ(Colour(BlendedChromaColour, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(Colour(BlendedChromaColour, 5), (Rgb{64, 32, 32}));
}

TEST_F(ChromaTest, BlendedBandFailures) {
  const std::tuple<std::vector<std::string>, std::string> cases[] = {
      // a share too large for a double
      {{"385 1e300 -1e300 1e-300", "390 1 1 1"}, "Floating point overflow"},
      {{"385 1 1 1", "390 1e300 -1e300 1e-300"}, "Floating point overflow"},
      // a share that fits a double, but whose channel is no 32-bit integer
      {{"385 1e10 -1e10 1e-10", "390 1 1 1"}, "Invalid floating point operation"},
      {{"385 1 1 1", "390 1 ,5 1"}, "Invalid numeric input"},
  };
  for (const auto& [rows, message] : cases) {
    UseRows(rows);
    EXPECT_EQ(Failure(BlendedChromaColour, 0), message) << rows[0] << " / " << rows[1];
  }
}

TEST_F(ChromaTest, WithoutATableBothBandsReportFileNotFound) {
  EXPECT_EQ(Failure(ChromaColour, 0), "File not found");
  EXPECT_EQ(Failure(BlendedChromaColour, 0), "File not found");
}

}  // namespace
}  // namespace palettes
