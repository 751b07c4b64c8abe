// The window on Qt's offscreen platform: layout, the drawing run, exit and
// the top-level error box.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/application.h"
#include "app/palette_form.h"
#include "palette/blended_chroma_colour.h"
#include "palette/chroma_colour.h"
#include "palette/column_colour.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"
#include "table/program_dir.h"
#include "table/table_path.h"
#include "tests/support/offscreen_qt.h"
#include "tests/support/test_support.h"

namespace palettes {
namespace {

using testing::BoxSeen;
using testing::DismissNextBox;

class FormTest : public testing::ShownForm {
 protected:
  // A click as the user makes it; the handler runs from the event loop.
  void Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // Every pixel of the band's rows in columns 0..end-1 holds the generator's
  // colour as blue, green, red; reports the first one that does not.
  void ExpectBand(int first_row, int last_row, ColumnColour generator, int end = 800) {
    for (int x = 0; x < end; ++x) {
      std::uint8_t red, green, blue;
      generator(x, red, green, blue);
      for (int y = first_row; y <= last_row; ++y) {
        const uchar* p = Pixel(x, y);
        ASSERT_TRUE(p[0] == blue && p[1] == green && p[2] == red) << "column " << x << " row " << y;
      }
    }
  }

  // Whether every pixel of columns from..799 in rows first..last is white.
  bool IsWhite(int first_row, int last_row, int from = 0) const {
    for (int y = first_row; y <= last_row; ++y)
      for (int x = from; x < 800; ++x)
        for (int k = 0; k < 3; ++k)
          if (Pixel(x, y)[k] != 255) return false;
    return true;
  }
};

TEST_F(FormTest, LayoutCaptionsAndTabOrder) {
  EXPECT_EQ(form.windowTitle(), "PaletteForm");
  EXPECT_EQ(form.Image1->geometry(), QRect(0, 39, 800, 200));
  EXPECT_EQ(form.Button1->geometry(), QRect(7, 7, 65, 26));
  EXPECT_EQ(form.Button2->geometry(), QRect(78, 7, 66, 26));
  EXPECT_EQ(form.StaticText4->geometry(), QRect(521, 7, 11, 15));
  EXPECT_EQ(form.StaticText5->geometry(), QRect(534, 7, 74, 15));
  EXPECT_EQ(form.Button1->text(), "Start");
  EXPECT_EQ(form.Button2->text(), "exit");
  EXPECT_EQ(form.Button1->nextInFocusChain(), form.Button2);
}

TEST_F(FormTest, TheImageIsAWhite24BitBitmapBeforeStart) {
  const QImage& bitmap = form.Image1->Bitmap();
  ASSERT_EQ(bitmap.size(), QSize(800, 200));
  ASSERT_EQ(bitmap.format(), QImage::Format_BGR888);
  EXPECT_TRUE(IsWhite(0, 199));
}

TEST_F(FormTest, StartDrawsAllFourBandsWithWhiteGapsAndRepaintsEveryTenColumns) {
  const int paints_before = form.Image1->PaintCount();
  Click(form.Button1);

  EXPECT_EQ(form.Image1->PaintCount() - paints_before, 4 * 80 + 1);
  const uchar* origin = Pixel(0, 0);
  EXPECT_EQ(origin[0], 230);
  EXPECT_EQ(origin[1], 25);
  EXPECT_EQ(origin[2], 0);
  ExpectBand(0, 40, KnotColour);
  ExpectBand(50, 90, WaveColour);
  ExpectBand(100, 140, ChromaColour);
  ExpectBand(150, 190, BlendedChromaColour);
  for (int gap : {41, 91, 141, 191}) EXPECT_TRUE(IsWhite(gap, gap + 8)) << "rows from " << gap;

  const QImage first = form.Image1->Bitmap().copy();
  Click(form.Button1);
  EXPECT_EQ(form.Image1->Bitmap(), first);
}

TEST_F(FormTest, TheScreenShowsTheBitmap) {
  Click(form.Button1);
  const QImage screen = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB888);
  EXPECT_EQ(screen, form.Image1->Bitmap().convertToFormat(QImage::Format_RGB888));
}

TEST_F(FormTest, ExitEndsTheEventLoop) { testing::ExpectClickEndsTheEventLoop(form.Button2); }

TEST_F(FormTest, WithoutATableTheRunStopsAtBandThreeAndTheWindowStaysUsable) {
  std::remove(TablePath().c_str());
  BoxSeen seen;
  DismissNextBox(seen);
  Click(form.Button1);

  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "palettes");
  EXPECT_EQ(seen.title, static_cast<TApplication*>(QCoreApplication::instance())->Title());
  EXPECT_EQ(seen.text, "File not found.");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  ExpectBand(0, 40, KnotColour);
  ExpectBand(50, 90, WaveColour);
  EXPECT_TRUE(IsWhite(100, 199));

  // With the table back, the next click draws everything.
  testing::WriteFile(TablePath(), testing::CountingTable(81));
  const int paints_before = form.Image1->PaintCount();
  Click(form.Button1);
  EXPECT_EQ(form.Image1->PaintCount() - paints_before, 321);
  ExpectBand(150, 190, BlendedChromaColour);
}

#ifndef _WIN32
// A FIFO at the table's name: opening it would wait for a writer that never
// comes, with the window frozen. "Start" reports it at once instead, and
// "exit" still ends the program.
TEST_F(FormTest, AFifoAtTheTablesNameIsAnErrorAtOnceAndExitStillWorks) {
  std::remove(TablePath().c_str());
  ASSERT_EQ(mkfifo(TablePath().c_str(), 0600), 0);
  // Should the click block, a writer that opens and closes the FIFO lets it
  // return, so that the test fails with a message rather than hangs. Whether
  // the writer was needed is the check, not how long the click took: under
  // emulation the two bands before the table alone can take a second.
  std::atomic<bool> clicked{false};
  std::atomic<bool> released{false};
  std::thread unblocker([&clicked, &released] {
    for (int i = 0; i < 3000 && !clicked; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (clicked) return;
    const int writer = open(TablePath().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    released = true;
  });
  BoxSeen seen;
  DismissNextBox(seen);
  Click(form.Button1);
  clicked = true;
  unblocker.join();

  EXPECT_FALSE(released) << "the click waited for a writer to open the FIFO";
  EXPECT_EQ(seen.text.toStdString(), "File access denied.");
  ExpectBand(0, 40, KnotColour);
  ExpectBand(50, 90, WaveColour);
  EXPECT_TRUE(IsWhite(100, 199));

  testing::ExpectClickEndsTheEventLoop(form.Button2);
}
#endif

TEST_F(FormTest, AShortTableStopsTheRunInsideBandThree) {
  testing::WriteFile(TablePath(), testing::CountingTable(50));  // data rows 0..49
  BoxSeen seen;
  DismissNextBox(seen);
  Click(form.Button1);

  EXPECT_EQ(seen.text, "Invalid floating point operation.");
  ExpectBand(100, 140, ChromaColour, 490);  // columns 0..489 read rows 1..49
  EXPECT_TRUE(IsWhite(100, 140, 490));
  EXPECT_TRUE(IsWhite(150, 199));
}

// The watchdog itself, on the mistake that once hung the run: a box appears
// in a test that expects none.
TEST_F(FormTest, AnUnexpectedBoxFailsTheTestWithItsTextAndIsClosed) {
  std::remove(TablePath().c_str());
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    Click(form.Button1);
  }
  // Had the watchdog left the box open, the click would not have returned.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_EQ(failures.size(), 1);
  const ::testing::TestPartResult& failure = failures.GetTestPartResult(0);
  EXPECT_TRUE(failure.failed());
  EXPECT_NE(std::string(failure.message()).find("\"palettes\": File not found."), std::string::npos)
      << failure.message();
}

TEST(ProgramDirectory, IsTheExecutablesRealDirectoryOnceTheFormIsCreated) {
  SetProgramDir("");
  TPaletteForm form;
  const std::filesystem::path self = std::filesystem::canonical(
      std::filesystem::u8path(QCoreApplication::applicationFilePath().toStdString()));
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::u8path(ProgramDir())), self.parent_path());
  ASSERT_FALSE(ProgramDir().empty());
  EXPECT_EQ(ProgramDir().back(), '/');
}

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstFullStop) {
  EXPECT_EQ(TitleFromFileName("/usr/bin/palettes"), "palettes");
  EXPECT_EQ(TitleFromFileName("/opt/PALETTES.bin"), "Palettes");
  EXPECT_EQ(TitleFromFileName("my.Tool.exe"), "my");
  EXPECT_EQ(TitleFromFileName("/srv/pAlEtTeS"), "palettes");
}

TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(ErrorBoxText("File not found"), "File not found.");
  EXPECT_EQ(ErrorBoxText("I/O error 5"), "I/O error 5.");
  EXPECT_EQ(ErrorBoxText("Done."), "Done.");
  EXPECT_EQ(ErrorBoxText("Stop!"), "Stop!");
  EXPECT_EQ(ErrorBoxText("a-"), "a-");
  EXPECT_EQ(ErrorBoxText(""), "");
}

}  // namespace
}  // namespace palettes

int main(int argc, char** argv) { return palettes::testing::RunFormTests(argc, argv); }
