// Every generator over all 800 columns, in the hardware's 80-bit long double
// and in the software 80-bit type: the same bytes and the same errors.
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "palette_config.h"
#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "palette/column_colour.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"

namespace palettes {
namespace {

#if PALETTE_HARDWARE_EXTENDED && PALETTE_HAVE_SOFTWARE_EXTENDED

struct Generator {
  const char* name;
  ColumnColour hardware, software;
};

const Generator kGenerators[] = {
    {"KnotColour", KnotColourIn<long double>, KnotColourIn<SoftwareExtended>},
    {"WaveColour", WaveColourIn<long double>, WaveColourIn<SoftwareExtended>},
    {"ChromaColour", ChromaColourIn<long double>, ChromaColourIn<SoftwareExtended>},
    {"BlendedChromaColour", BlendedChromaColourIn<long double>,
     BlendedChromaColourIn<SoftwareExtended>},
};

// The colour as "r g b", or the error's message.
std::string Outcome(ColumnColour generator, int column) {
  try {
    const testing::Rgb c = testing::Colour(generator, column);
    return std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue);
  } catch (const std::exception& error) {
    return error.what();
  }
}

class AgreementTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramDir(dir.path()); }

  // Runs every generator over every column with the table beside the
  // "program"; returns how many columns drew a colour (not an error).
  int ExpectAgreement(const std::string& table, const std::string& what) {
    testing::WriteFile(TablePath(), table);
    int coloured = 0;
    for (const Generator& generator : kGenerators)
      for (int column = 0; column < 800; ++column) {
        const std::string hardware = Outcome(generator.hardware, column);
        const std::string software = Outcome(generator.software, column);
        EXPECT_EQ(hardware, software) << what << ", " << generator.name << ", column " << column;
        if (hardware != software) return coloured;  // one report per table is enough
        coloured += hardware.find_first_not_of("0123456789 ") == std::string::npos;
      }
    return coloured;
  }

  testing::TempDir dir;
};

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// 81 data rows (and one more, read by the blended band at its end) cycling
// through these.
std::string TableOf(const std::vector<std::string>& rows) {
  std::vector<std::string> lines;
  for (int k = 0; k < 82; ++k)
    lines.push_back(std::to_string(380 + 5 * k) + " " + rows[k % rows.size()]);
  return testing::TableText(lines);
}

TEST_F(AgreementTest, TheBundledTable) {
  EXPECT_EQ(ExpectAgreement(testing::ReadFile(config::kBundledTable), "bundled table"), 4 * 800);
}

// Each table a test of its own, so that each stays far from the time-out
// under Wine on a busy machine, where every column of the table's bands
// opens the file.
class AgreementTableTest : public AgreementTest, public ::testing::WithParamInterface<int> {};

struct Fixture {
  const char* what;
  std::vector<std::string> rows;
};

const Fixture kEdgeFixtures[] = {
    {"pure rows that saturate", {"1 0 0", "0 1 0", "0 0 1", "5 0 0", "0 0 7e-5"}},
    {"rows that sum to zero", {"1 1 2", "0 0 0", "1 -1 0", "2 -1 -1", "0 0 0"}},
    {"negative shares", {"2 -1 1", "-1 -1 -1", "3 -2 0.5", "1e-3 -2e-3 5e-4"}},
    {"the top of the double range",
     {"1.7976931348623157e308 1e308 1e308", "1e308 -1.7976931348623157e308 1",
      "1e300 -1e300 1e-300", "1.7976931348623157e308 0 0"}},
    {"subnormals and the bottom of the range",
     {"4.9406564584124654e-324 0 0", "1e-310 3e-310 2e-310", "2.2250738585072014e-308 1e-320 0",
      "5e-324 5e-324 5e-324", "1e-300 1e-310 1e-320"}},
    // Operands whose leading bits lie 64 to 66 places apart, where the
    // software type once misrounded (the bytes rarely show it; the
    // operation test in arith_test does).
    {"widely different magnitudes",
     {"1 -3e-20 0", "1 -4e-20 1e-30", "1 1.3552527156068805e-20 -1", "3 -1.0842021724855044e-19 0",
      "0.5 -1.4e-20 1"}},
};
constexpr int kRandomTables = 6;

class RowsThatReachTheEdges : public AgreementTableTest {};
TEST_P(RowsThatReachTheEdges, Agree) {
  const Fixture& fixture = kEdgeFixtures[GetParam()];
  ExpectAgreement(TableOf(fixture.rows), fixture.what);
}
INSTANTIATE_TEST_SUITE_P(AgreementTest, RowsThatReachTheEdges,
                         ::testing::Range(0, static_cast<int>(std::size(kEdgeFixtures))));

// The rows of the random tables, drawn in order from one seed.
std::vector<std::vector<std::string>> RandomTableRows() {
  std::mt19937_64 random(800);
  std::vector<std::vector<std::string>> tables;
  for (int table = 0; table < kRandomTables; ++table) {
    std::vector<std::string> rows;
    for (int k = 0; k < 82; ++k) {
      std::string row;
      for (int v = 0; v < 3; ++v) {
        // Mostly ordinary positive values, some of any sign and magnitude.
        const double magnitude =
            std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0,
                       random() % 4 == 0 ? static_cast<int>(random() % 2000) - 1000
                                         : static_cast<int>(random() % 8) - 4);
        row += Number(random() % 5 == 0 ? -magnitude : magnitude) + " ";
      }
      rows.push_back(row);
    }
    tables.push_back(rows);
  }
  return tables;
}

class RandomTables : public AgreementTableTest {};
TEST_P(RandomTables, Agree) {
  ExpectAgreement(TableOf(RandomTableRows()[GetParam()]),
                  "random table " + std::to_string(GetParam()));
}
INSTANTIATE_TEST_SUITE_P(AgreementTest, RandomTables, ::testing::Range(0, kRandomTables));

TEST(AgreementTestSetup, TheWaveBandAgreesOutsideTheImageToo) {
  // Negative columns have no damping (an invalid operation) and far columns
  // take large angles: the same outcome either way.
  for (int column : {-200, -1, 800, 1000, 65535, 1 << 20, 2147483647})
    EXPECT_EQ(Outcome(WaveColourIn<long double>, column),
              Outcome(WaveColourIn<SoftwareExtended>, column))
        << column;
}

#else

TEST(AgreementTest, NeedsBothTypes) {
  GTEST_SKIP() << "this build has only one 80-bit type; the other platforms are compared on x86-64";
}

#endif

}  // namespace
}  // namespace palettes
