// The drawing run without a window: the order of the bands and columns, the
// repaints between them, and an error ending the run where it is.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "palette/canvas.h"
#include "palette/drawing_run.h"
#include "palette/error_box_text.h"
#include "palette/palette_band.h"
#include "palette/picture.h"
#include "palette_config.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "tests/support/test_support.h"

namespace palettes {
namespace {

using testing::Colour;
using testing::ReadFile;
using testing::Rgb;
using testing::TempDir;
using testing::WriteFile;

// Records every write, and where the repaints fell among them.
class RecordingCanvas : public Canvas {
 public:
  struct Write {
    int x, first_row, last_row;
    bool operator==(const Write& o) const {
      return x == o.x && first_row == o.first_row && last_row == o.last_row;
    }
  };
  int Width() const override { return 800; }
  void WriteColumn(int x, int first_row, int last_row, std::uint8_t, std::uint8_t,
                   std::uint8_t) override {
    writes.push_back({x, first_row, last_row});
  }
  std::vector<Write> writes;
};

void Grey(std::int32_t, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  red = green = blue = 128;
}

// Fails at column 345, as a table that ends early makes a table band fail.
void FailsAt345(std::int32_t column, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  if (column == 345) throw std::runtime_error("I/O error 5");
  Grey(column, red, green, blue);
}

const PaletteBand kGreyBands[] = {
    {0, 40, Grey}, {50, 90, Grey}, {100, 140, Grey}, {150, 190, Grey}};
const PaletteBand kFailingBands[] = {
    {0, 40, Grey}, {50, 90, Grey}, {100, 140, FailsAt345}, {150, 190, Grey}};

// The writes of a run, cut at each repaint.
std::vector<std::vector<RecordingCanvas::Write>> WritesPerRepaint(const PaletteBand* bands) {
  RecordingCanvas canvas;
  DrawingRun run(canvas, bands, 4);
  std::vector<std::vector<RecordingCanvas::Write>> repaints;
  std::size_t seen = 0;
  while (run.Step()) {
    repaints.emplace_back(canvas.writes.begin() + static_cast<std::ptrdiff_t>(seen),
                          canvas.writes.end());
    seen = canvas.writes.size();
    if (repaints.size() > 1000) break;
  }
  return repaints;
}

TEST(DrawingRun, RepaintsAfterEveryTenthColumnOfEachBandAndOnceAtTheEnd) {
  const auto repaints = WritesPerRepaint(kGreyBands);
  ASSERT_EQ(repaints.size(), 321u);
  const int first_rows[] = {0, 50, 100, 150};
  // Every write once, the bands in order, the columns ascending: what each
  // repaint shows is what was written since the one before.
  std::vector<RecordingCanvas::Write> expected;
  for (int band = 0; band < 4; ++band)
    for (int x = 0; x < 800; ++x) expected.push_back({x, first_rows[band], first_rows[band] + 40});
  std::size_t next = 0;
  for (std::size_t k = 0; k < repaints.size(); ++k) {
    for (const auto& write : repaints[k]) {
      ASSERT_LT(next, expected.size());
      ASSERT_TRUE(write == expected[next]) << "repaint " << k << ", write " << next;
      ++next;
    }
    if (k < 320) {
      // The last column a repaint shows is the tenth it was due for.
      ASSERT_FALSE(repaints[k].empty());
      EXPECT_EQ(repaints[k].back().x, static_cast<int>(k % 80) * 10) << "repaint " << k;
      EXPECT_EQ(repaints[k].back().first_row, first_rows[k / 80]) << "repaint " << k;
    }
  }
  EXPECT_EQ(next, expected.size());
  // The first shows column 0 alone; one at a band's start shows the previous
  // band's last nine columns too; the last shows the last nine.
  EXPECT_EQ(repaints[0].size(), 1u);
  EXPECT_EQ(repaints[1].size(), 10u);
  EXPECT_EQ(repaints[80].size(), 10u);
  EXPECT_EQ(repaints[80].front().x, 791);
  EXPECT_EQ(repaints[320].size(), 9u);
  EXPECT_EQ(repaints[320].front().x, 791);
  EXPECT_EQ(repaints[320].back().x, 799);
}

TEST(DrawingRun, SaysWhichRepaintIsTheLast) {
  RecordingCanvas canvas;
  DrawingRun run(canvas, kGreyBands, 4);
  int repaints = 0;
  while (run.Step()) {
    ++repaints;
    EXPECT_EQ(run.Over(), repaints == 321) << "repaint " << repaints;
  }
  EXPECT_EQ(repaints, 321);
  EXPECT_FALSE(run.Step());
  EXPECT_EQ(canvas.writes.size(), 3200u);
}

TEST(DrawingRun, AnErrorEndsTheRunWhereItIsAndKeepsTheColumnsWritten) {
  RecordingCanvas canvas;
  DrawingRun run(canvas, kFailingBands, 4);
  int repaints = 0;
  std::string error;
  try {
    while (run.Step()) ++repaints;
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "I/O error 5");
  // Two whole bands (160 repaints) and the third's columns 0..340 (35).
  EXPECT_EQ(repaints, 160 + 35);
  EXPECT_TRUE(run.Over());
  ASSERT_EQ(canvas.writes.size(), 1600u + 345u);
  EXPECT_TRUE((canvas.writes.back() == RecordingCanvas::Write{344, 100, 140}));
  // Over: nothing more is drawn, whoever asks.
  EXPECT_FALSE(run.Step());
  EXPECT_EQ(canvas.writes.size(), 1600u + 345u);
}

// The real bands and generators over the bundled table.
class DrawingRunWithTable : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ProgramDir();
    SetProgramDir(dir_.path());
  }
  void TearDown() override { SetProgramDir(previous_); }
  void PlaceBundledTable() { WriteFile(dir_ / kTableFileName, ReadFile(config::kBundledTable)); }

  TempDir dir_;
  std::string previous_;
};

// Runs "Start" to its end or its error; returns the error box's text.
std::string RunToEnd(Picture& picture) {
  DrawingRun run(picture);
  try {
    while (run.Step()) {}
  } catch (const std::exception& e) {
    return ErrorBoxText(e.what());
  }
  return "";
}

Rgb PixelAt(const Picture& picture, int x, int y) {
  const std::uint8_t* p = picture.At(x, y);
  return {p[0], p[1], p[2]};
}

TEST_F(DrawingRunWithTable, PaintsEachBandWithItsGeneratorAndLeavesTheGapsWhite) {
  PlaceBundledTable();
  Picture picture(800, 200);
  ASSERT_EQ(RunToEnd(picture), "");
  const Rgb white{255, 255, 255};
  for (int x = 0; x < 800; x += 7) {
    // Each generator once per column: the table's bands open the file on
    // every call, which under Wine on a busy machine costs much.
    std::vector<Rgb> colours;
    for (int band = 0; band < kPaletteBandCount; ++band)
      colours.push_back(Colour(kPaletteBands[band].generator, x));
    int band = 0;
    for (int y = 0; y < 200; ++y) {
      while (band < kPaletteBandCount && y > kPaletteBands[band].last_row) ++band;
      const bool inside = band < kPaletteBandCount && y >= kPaletteBands[band].first_row;
      const Rgb expected = inside ? colours[band] : white;
      ASSERT_EQ(PixelAt(picture, x, y), expected) << "pixel " << x << ", " << y;
      ASSERT_EQ(picture.At(x, y)[3], 255);
    }
  }
}

TEST_F(DrawingRunWithTable, ASecondRunGivesTheSamePicture) {
  PlaceBundledTable();
  Picture first(800, 200), second(800, 200);
  ASSERT_EQ(RunToEnd(first), "");
  ASSERT_EQ(RunToEnd(second), "");
  EXPECT_TRUE(first.Pixels() == second.Pixels());
  // Over the first picture again, as "Start" pressed twice does.
  ASSERT_EQ(RunToEnd(first), "");
  EXPECT_TRUE(first.Pixels() == second.Pixels());
}

TEST_F(DrawingRunWithTable, WithoutTheTableTheThirdBandFailsAndTheFirstTwoStay) {
  Picture picture(800, 200);
  EXPECT_EQ(RunToEnd(picture), "File not found.");
  for (int x = 0; x < 800; x += 9) {
    EXPECT_EQ(PixelAt(picture, x, 20), Colour(kPaletteBands[0].generator, x));
    EXPECT_EQ(PixelAt(picture, x, 70), Colour(kPaletteBands[1].generator, x));
    EXPECT_EQ(PixelAt(picture, x, 120), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelAt(picture, x, 170), (Rgb{255, 255, 255}));
  }
}

TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"File not found", "File not found."},
      {"I/O error 5", "I/O error 5."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"a-", "a-"},
      {"", ""},
      {"Fehler: \xC3\xA4", "Fehler: \xC3\xA4."},  // ends in a letter beyond ASCII
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(ErrorBoxText(message), text) << message;
}

}  // namespace
}  // namespace palettes
