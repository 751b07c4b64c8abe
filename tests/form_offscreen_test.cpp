// The window on Qt's offscreen platform: layout, the drawing run, exit and
// the top-level error box.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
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
#include "tests/support/test_support.h"

namespace palettes {
namespace {

struct BoxSeen {
  bool shown = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The waits of DismissNextBox that have not met their box yet.
std::vector<QTimer*> box_waits;

// Waits for the modal error box that the next step opens, notes what it says
// and dismisses it with its button.
void DismissNextBox(BoxSeen& seen) {
  auto* timer = new QTimer;
  box_waits.push_back(timer);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    box_waits.erase(std::find(box_waits.begin(), box_waits.end(), timer));
    seen = {true, box->windowTitle(), box->text(), box->icon()};
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    timer->deleteLater();
  });
  timer->start();
}

// At the end of a test: a wait whose box never came would otherwise note
// the next test's box in a variable that is gone.
void EndBoxWaits() {
  if (!box_waits.empty()) ADD_FAILURE() << box_waits.size() << " expected box(es) never appeared";
  for (QTimer* timer : box_waits) delete timer;
  box_waits.clear();
}

// A modal box that no test waits for would keep its exec() and with it the
// whole test binary waiting for a click that never comes. The watchdog fails
// the running test with the box's text instead and closes the box, so the
// test goes on to its own checks and the binary to the next test.
void CloseUnexpectedBox() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !box_waits.empty()) return;
  const auto* box = qobject_cast<QMessageBox*>(modal);
  const QString text = box ? box->text() : QString();
  ADD_FAILURE() << "unexpected modal " << (box ? "message box" : "window") << " \""
                << modal->windowTitle().toStdString() << "\": " << text.toStdString();
  if (auto* dialog = qobject_cast<QDialog*>(modal))
    dialog->done(QDialog::Rejected);
  else
    modal->close();
}

class FormTest : public ::testing::Test {
 protected:
  // The form found its directory when it was created; the tests put their
  // tables in a directory of their own.
  void SetUp() override {
    SetProgramDir(dir.path());
    testing::WriteFile(TablePath(), testing::CountingTable(81));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  void TearDown() override { EndBoxWaits(); }

  // A click as the user makes it; the handler runs from the event loop.
  void Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  const uchar* Pixel(int x, int y) const { return form.Image1->Bitmap().constScanLine(y) + 3 * x; }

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

  TPaletteForm form;
  testing::TempDir dir;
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

TEST_F(FormTest, ExitEndsTheEventLoop) {
  QTimer::singleShot(0, [this] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
}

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
  // return, so that the checks below fail rather than the test hang.
  std::atomic<bool> clicked{false};
  std::thread unblocker([&clicked] {
    for (int i = 0; i < 500 && !clicked; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (clicked) return;
    const int writer = open(TablePath().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  });
  BoxSeen seen;
  DismissNextBox(seen);
  QElapsedTimer clock;
  clock.start();
  Click(form.Button1);
  const qint64 elapsed = clock.elapsed();
  clicked = true;
  unblocker.join();

  EXPECT_LT(elapsed, 1000) << "ms until the error box was dismissed";
  EXPECT_EQ(seen.text.toStdString(), "File access denied.");
  ExpectBand(0, 40, KnotColour);
  ExpectBand(50, 90, WaveColour);
  EXPECT_TRUE(IsWhite(100, 199));

  QTimer::singleShot(0, [this] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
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
  QElapsedTimer clock;
  clock.start();
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    Click(form.Button1);
  }
  EXPECT_LT(clock.elapsed(), 5000);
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

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  palettes::testing::SetEnv("PALETTE_TABLE_HOST", "");  // whatever was built in: no download here
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
#ifdef _WIN32
  // The offscreen platform there reads its fonts from one folder; the build
  // puts one beside the test.
  if (qgetenv("QT_QPA_FONTDIR").isEmpty()) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path fonts =
        std::filesystem::path(std::wstring(self, length)).parent_path() / "fonts";
    qputenv("QT_QPA_FONTDIR", QString::fromStdWString(fonts.wstring()).toUtf8());
  }
#endif
  palettes::TApplication app(argc, argv);
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, palettes::CloseUnexpectedBox);
  watchdog.start(50);
  return RUN_ALL_TESTS();
}
